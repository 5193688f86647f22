#include "save/save_document.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "base/text.h"
#include "save/header_edit.h"

namespace dravo {

namespace {

// Writeback of the copied data is started every this many bytes, so the
// disk works while the copy goes on and the final flush has little left.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

bool has_qvd_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  static constexpr char kQvd[] = "qvd";
  for (size_t i = 0; i < 3; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kQvd[i]) return false;
  }
  return true;
}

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
  if (!has_qvd_extension(destination.filename().native())) return fail("Новый файл должен иметь расширение .qvd");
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

// The new file must not be readable by more people than the file it
// replaces, or, for a new destination, than its source: a private QVD
// stays private after a save. The umask may narrow these further.
uint32_t permissions_for(FileSystem& fs, const Path& source, const Path& destination) {
  if (auto existing = fs.stat(destination); existing && existing->kind == FileKind::kRegular) {
    return existing->permissions & 0777;
  }
  if (destination != source) {
    if (auto from = fs.stat(source); from) return from->permissions & 0777;
  }
  return 0666;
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

Result<std::unique_ptr<OpenDocument>> save_document(FileSystem& fs, const SaveSnapshot& snapshot,
                                                    const Path& destination, std::string_view raw_header) {
  if (Status s = check_destination(fs, destination); !s) return std::unexpected(std::move(s.error()));
  auto text = prepare_header_text(raw_header);
  if (!text) return std::unexpected(std::move(text.error()));
  if (Status s = check_source_unchanged(fs, snapshot); !s) return std::unexpected(std::move(s.error()));

  auto temp = create_temp_file(fs, destination, permissions_for(fs, snapshot.path, destination));
  if (!temp) return std::unexpected(std::move(temp.error()));
  // From here on every way out, an exception included, deletes the
  // temporary file until it has taken the destination's name. A failure
  // of that deletion cannot be helped and leaves it behind.
  struct Discard {
    FileSystem& fs;
    TempFile& temp;
    bool moved = false;
    ~Discard() {
      temp.file.reset();
      if (!moved) (void)fs.remove(temp.path);
    }
  } discard{fs, *temp};

  auto written = write_new_file(fs, snapshot, *text, temp->path, *temp->file);
  temp->file.reset();
  if (!written) return std::unexpected(std::move(written.error()));
  if (Status s = replace_destination(fs, temp->path, destination); !s) return std::unexpected(std::move(s.error()));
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
