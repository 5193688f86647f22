#include "save/save_document.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "base/file_name.h"
#include "base/text.h"
#include "save/header_edit.h"

namespace dravo {

namespace {

// Writeback of the copied data is started every this many bytes, so the
// disk works while the copy goes on and the final flush has little left.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;


// The folder that holds `path`; none for a root or an empty path. A bare
// file name has an empty folder.
std::optional<Path> folder_of(const Path& path) {
  if (path.relative_path().empty()) return std::nullopt;
  return path.parent_path();
}

// Where the temporary and backup files of a save go, and the name they
// are derived from.
struct Beside {
  Path folder;
  std::string name;
};

Result<Beside> beside(const Path& destination) {
  auto folder = folder_of(destination);
  if (!folder) return fail("Не удалось определить папку назначения");
  std::string name = destination.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return fail("Некорректное имя файла назначения");
  }
  return Beside{std::move(*folder), std::move(name)};
}

// Nanoseconds since 1970-01-01 UTC; 0 for a clock set before that.
uint64_t time_stamp() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// ".<name>.dravo-<pid>-<stamp>-<attempt><suffix>" in the destination's folder.
Path side_file(const Beside& b, uint64_t pid, uint64_t stamp, int attempt, std::string_view suffix) {
  std::string file = ".";
  file.append(b.name).append(".dravo-").append(std::to_string(pid)).append("-");
  file.append(std::to_string(stamp)).append("-").append(std::to_string(attempt)).append(suffix);
  return b.folder / file;
}

uint64_t process_id() { return static_cast<uint64_t>(::getpid()); }

// What a side file's name tells: the destination's name, whether it is a
// backup, and the time stamp it was made with.
struct SideFileName {
  std::string_view name;
  bool backup = false;
  uint64_t stamp = 0;
};

// Reads ".<name>.dravo-<pid>-<stamp>-<attempt>" followed by ".tmp" or
// ".bak" from the end, since the name itself may hold anything.
std::optional<SideFileName> parse_side_file(std::string_view file) {
  SideFileName side;
  if (file.ends_with(".bak")) {
    side.backup = true;
  } else if (!file.ends_with(".tmp")) {
    return std::nullopt;
  }
  file.remove_suffix(4);
  uint64_t numbers[3] = {};  // attempt, stamp, pid
  for (uint64_t& number : numbers) {
    const size_t dash = file.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view digits = file.substr(dash + 1);
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, number);
    if (digits.empty() || error != std::errc{} || stop != end) return std::nullopt;
    file = file.substr(0, dash);
  }
  static constexpr std::string_view kMark = ".dravo";
  if (!file.ends_with(kMark)) return std::nullopt;
  file.remove_suffix(kMark.size());
  if (file.size() < 2 || file.front() != '.') return std::nullopt;
  side.name = file.substr(1);
  side.stamp = numbers[1];
  return side;
}

// Whether `error`, an OS description, is that of one of `numbers`.
bool is_os_error(const std::string& error, std::initializer_list<int> numbers) {
  return std::any_of(numbers.begin(), numbers.end(), [&](int n) { return error == os_error_text(n); });
}

// Makes the renames in `folder` durable. They have already happened and
// are what every reader now sees, so a failure here cannot be reported as
// a failed save; the flush is done as well as the system allows.
void sync_folder(FileSystem& fs, const Path& folder) { (void)fs.sync_dir(folder.empty() ? Path(".") : folder); }

// Writes the header, its NUL and the source's data area to `out`, flushes
// and closes it, and checks the header as written. The source is closed
// before the flush.
Result<QvdHeader> write_new_file(FileSystem& fs, const SaveSnapshot& snapshot, const std::string& header_text,
                                 const Path& temp_path, WriteFile& out) {
  {
    auto opened = fs.open_read(snapshot.path);
    if (!opened) return fail("Не удалось повторно открыть исходный QVD", opened.error());
    std::unique_ptr<ReadFile> source = std::move(*opened);
    if (Status s = source->seek(snapshot.header_size); !s) return fail("Не удалось перейти к данным QVD", s.error());

    if (Status s = out.write(std::as_bytes(std::span(header_text))); !s) {
      return fail("Не удалось записать новый XML-заголовок", s.error());
    }
    const std::byte nul{0};
    if (Status s = out.write(std::span(&nul, 1)); !s) return fail("Не удалось записать новый XML-заголовок", s.error());

    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kSaveCopyChunk);
    const std::span<std::byte> chunk(buffer.get(), kSaveCopyChunk);
    const uint64_t data_start = header_text.size() + 1;
    uint64_t copied = 0;
    uint64_t flushed = 0;
    for (;;) {
      auto got = source->read(chunk);
      if (!got) return fail("Не удалось скопировать бинарные данные QVD", got.error());
      if (*got == 0) break;
      if (Status s = out.write(chunk.first(*got)); !s) return fail("Не удалось скопировать бинарные данные QVD", s.error());
      copied += *got;
      if (copied - flushed >= kWritebackStep) {
        out.start_writeback(data_start + flushed, copied - flushed);
        flushed = copied;
      }
    }
  }
  // The source was checked just before the copy; one that another program
  // wrote while it was read would leave a torn mix of old and new data,
  // which must not replace anything.
  if (Status s = check_source_unchanged(fs, snapshot); !s) return std::unexpected(std::move(s.error()));

  if (Status s = out.sync(); !s) return fail("Не удалось синхронизировать временный файл", s.error());
  // Some file systems report deferred write errors only when the file is
  // closed; the file is not trusted until the close succeeded too.
  if (Status s = out.close(); !s) return fail("Не удалось синхронизировать временный файл", s.error());

  auto info = fs.stat(temp_path);
  if (!info) return fail("Не удалось проверить временный QVD", info.error());
  return verify_saved_header(snapshot, header_text, info->size);
}

}  // namespace

Status check_destination(FileSystem& fs, const Path& destination) {
  if (!is_qvd_name(destination.filename().native())) return fail("Новый файл должен иметь расширение .qvd");
  // Nothing there (or nothing that can be queried) is fine: the save
  // creates the file.
  if (auto info = fs.stat(destination); info && info->kind != FileKind::kRegular) {
    return fail("Путь назначения не является файлом");
  }
  auto folder = folder_of(destination);
  if (!folder) return fail("Не удалось определить папку назначения");
  if (folder->empty()) return fail("Папка назначения не существует");
  auto info = fs.stat(*folder);
  if (!info || info->kind != FileKind::kDirectory) return fail("Папка назначения не существует");
  return {};
}

namespace {

struct Owner {
  uint32_t user = 0;
  uint32_t group = 0;
};

// What the new file takes from the one it replaces.
struct NewFileMode {
  uint32_t permissions = 0666;
  std::optional<Owner> owner;  // none for a new destination: it is the saver's
};

// The new file must not be readable by more people than the file it
// replaces, or, for a new destination, than its source: a private QVD
// stays private after a save. The umask may narrow these further. A
// replaced file keeps its owner and group, so that a save by an
// administrator does not take a user's file from them.
NewFileMode mode_for(FileSystem& fs, const Path& source, const Path& destination) {
  if (auto existing = fs.stat(destination); existing && existing->kind == FileKind::kRegular) {
    return {existing->permissions & 0777, Owner{existing->owner, existing->group}};
  }
  if (destination != source) {
    if (auto from = fs.stat(source); from) return {from->permissions & 0777, std::nullopt};
  }
  return {};
}

// Hands the new file to the replaced file's owner and group. Only an
// administrator may give a file away, and a user only to a group of their
// own; where the system refuses or cannot record owners, the file stays
// the saver's, as every file they write does.
Status keep_owner(WriteFile& file, const Owner& owner) {
  Status s = file.chown(owner.user, owner.group);
  if (s || is_os_error(s.error(), {EPERM, EINVAL, ENOTSUP, EOPNOTSUPP, ENOSYS})) return {};
  return fail("Не удалось сохранить владельца файла", s.error());
}

// The file a save replaces: the destination, or, when that is a symbolic
// link, the file the link finally points to, so that the link stays and
// what it names is saved. check_destination has made sure the link leads
// to a regular file or to nothing; a link to nothing is refused rather
// than followed to a file created wherever it points.
Result<Path> file_to_replace(FileSystem& fs, const Path& destination) {
  auto info = fs.lstat(destination);
  if (!info || info->kind != FileKind::kSymlink) return destination;
  auto target = fs.canonical(destination);
  if (!target) return fail("Не удалось найти файл, на который указывает ссылка", target.error());
  return std::move(*target);
}

}  // namespace

Result<TempFile> create_temp_file(FileSystem& fs, const Path& destination, uint32_t permissions) {
  auto b = beside(destination);
  if (!b) return std::unexpected(std::move(b.error()));
  const uint64_t pid = process_id();
  const uint64_t stamp = time_stamp();
  // The file layer reports failures as the OS description only, so a
  // taken name is recognised by the description of EEXIST.
  const std::string exists = os_error_text(EEXIST);
  for (int attempt = 0; attempt < 10; ++attempt) {
    Path path = side_file(*b, pid, stamp, attempt, ".tmp");
    auto file = fs.create_exclusive(path, permissions);
    if (file) return TempFile{std::move(path), std::move(*file)};
    if (file.error() != exists) return fail("Не удалось создать временный файл", file.error());
  }
  return fail("Не удалось подобрать имя временного файла");
}

Status replace_destination(FileSystem& fs, const Path& temp, const Path& destination) {
  // The name itself counts, not what a link there points to: renames move names.
  if (!fs.lstat(destination)) {
    if (Status s = fs.rename(temp, destination); !s) return fail("Не удалось завершить сохранение", s.error());
    sync_folder(fs, destination.parent_path());
    return {};
  }

  auto b = beside(destination);
  if (!b) return std::unexpected(std::move(b.error()));
  const uint64_t pid = process_id();
  const uint64_t stamp = time_stamp();
  std::optional<Path> backup;
  for (int attempt = 0; attempt < 10 && !backup; ++attempt) {
    Path candidate = side_file(*b, pid, stamp, attempt, ".bak");
    if (!fs.lstat(candidate)) backup = std::move(candidate);
  }
  if (!backup) return fail("Не удалось подобрать имя резервного файла");

  // The backup is a second name of the file, made without touching the
  // destination's name; one rename then replaces what that name holds, so
  // at every moment it names the old file or the new one.
  if (Status linked = fs.link(destination, *backup); linked) {
    if (Status moved = fs.rename(temp, destination); !moved) {
      (void)fs.remove(*backup);
      sync_folder(fs, b->folder);
      return fail("Не удалось заменить файл: " + moved.error() + ". Исходный файл не изменён");
    }
    (void)fs.remove(*backup);
    sync_folder(fs, b->folder);
    return {};
  } else if (!is_os_error(linked.error(), {EPERM, EXDEV, ENOTSUP, EOPNOTSUPP, EMLINK, ENOSYS})) {
    return fail("Не удалось подготовить существующий файл к замене", linked.error());
  }

  // A file system without hard links: the destination moves aside first,
  // which leaves its name empty until the new file is moved in.
  if (Status s = fs.rename(destination, *backup); !s) {
    return fail("Не удалось подготовить существующий файл к замене", s.error());
  }
  if (Status moved = fs.rename(temp, destination); !moved) {
    Status restored = fs.rename(*backup, destination);
    sync_folder(fs, b->folder);
    if (!restored) {
      return fail("Не удалось заменить файл (" + moved.error() + ") и автоматически восстановить исходный (" +
                  restored.error() + "). Резервная копия: " + backup->native());
    }
    return fail("Не удалось заменить файл: " + moved.error() + ". Исходный файл восстановлен");
  }
  // A backup that cannot be deleted stays beside the new file; the save
  // itself has succeeded.
  (void)fs.remove(*backup);
  sync_folder(fs, b->folder);
  return {};
}

void remove_stale_side_files(FileSystem& fs, const Path& folder) {
  auto listing = fs.list_dir(folder);
  if (!listing) return;
  const uint64_t now = time_stamp();
  const uint64_t age = static_cast<uint64_t>(std::chrono::nanoseconds(kStaleSideFileAge).count());
  auto stale = [&](uint64_t stamp) { return stamp < now && now - stamp > age; };
  for (const DirEntry& e : *listing) {
    if (e.kind != FileKind::kRegular) continue;
    auto side = parse_side_file(e.name);
    if (!side || !stale(side->stamp)) continue;
    // The name's stamp is when the file was made; a save still writing it,
    // or a backup just linked to an old file, shows in the times as well.
    const Path path = folder / e.name;
    auto info = fs.lstat(path);
    if (!info || info->kind != FileKind::kRegular || !info->modified || info->modified->seconds < 0) continue;
    const auto modified = static_cast<uint64_t>(info->modified->seconds) * 1'000'000'000u;
    if (!stale(modified)) continue;
    if (side->backup && !fs.lstat(folder / std::string(side->name))) continue;
    (void)fs.remove(path);
  }
}

Result<std::unique_ptr<OpenDocument>> save_document(FileSystem& fs, const SaveSnapshot& snapshot,
                                                    const Path& destination, std::string_view raw_header) {
  if (Status s = check_destination(fs, destination); !s) return std::unexpected(std::move(s.error()));
  auto text = prepare_header_text(raw_header);
  if (!text) return std::unexpected(std::move(text.error()));
  if (Status s = check_source_unchanged(fs, snapshot); !s) return std::unexpected(std::move(s.error()));
  auto target = file_to_replace(fs, destination);
  if (!target) return std::unexpected(std::move(target.error()));
  const NewFileMode mode = mode_for(fs, snapshot.path, destination);
  // Before the new file takes its room on the disk.
  if (auto folder = folder_of(*target)) remove_stale_side_files(fs, *folder);

  auto temp = create_temp_file(fs, *target, mode.permissions);
  if (!temp) return std::unexpected(std::move(temp.error()));
  TempFileGuard discard{fs, *temp};

  if (mode.owner) {
    if (Status s = keep_owner(*temp->file, *mode.owner); !s) return std::unexpected(std::move(s.error()));
  }
  auto written = write_new_file(fs, snapshot, *text, temp->path, *temp->file);
  temp->file.reset();
  if (!written) return std::unexpected(std::move(written.error()));
  if (Status s = replace_destination(fs, temp->path, *target); !s) return std::unexpected(std::move(s.error()));
  discard.moved = true;

  auto info = fs.stat(destination);
  if (!info) return fail("Не удалось прочитать размер нового QVD", info.error());
  auto doc = std::make_unique<OpenDocument>();
  doc->path = destination;
  doc->header_size = text->size() + 1;
  doc->header_text = std::move(*text);
  doc->header = std::move(*written);
  doc->query_result = snapshot.query_result;
  doc->identity = FileIdentity{info->size, info->modified};
  return doc;
}

}  // namespace dravo
