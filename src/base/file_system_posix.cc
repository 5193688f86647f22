// The POSIX file system. The only file of the core that calls the OS for files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<linux/io_uring.h>)
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#define DRAVO_READ_RING 1
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/file_name.h"
#include "base/file_system.h"

namespace dravo {

std::string os_error_text(int error_number) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

std::unexpected<std::string> errno_failure() { return fail(os_error_text(errno)); }

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kSymlink;
  return FileKind::kOther;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified = FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.owner = static_cast<uint32_t>(st.st_uid);
  info.group = static_cast<uint32_t>(st.st_gid);
  return info;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  int reset() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

#ifdef DRAVO_READ_RING
// A small io_uring of the calling thread, for reads of several pieces in
// one call to the system: a page's tables and records are read together,
// and on a share their round trips overlap. Each thread has its own, made
// when first needed; a system without one (an old kernel, a sandbox that
// forbids it) reads piece by piece as before.
class ReadRing {
 public:
  static constexpr unsigned kEntries = 8;

  ~ReadRing() {
    if (sqes_ != nullptr) ::munmap(sqes_, sqes_size_);
    if (cq_ != nullptr && cq_ != sq_) ::munmap(cq_, cq_size_);
    if (sq_ != nullptr) ::munmap(sq_, sq_size_);
    if (fd_ >= 0) ::close(fd_);
  }

  // The thread's ring, or none.
  static ReadRing* of_this_thread() {
    thread_local std::unique_ptr<ReadRing> ring = make();
    return ring && !ring->broken_ ? ring.get() : nullptr;
  }

  // Reads up to kEntries pieces of `fd` at once. `results` gets each
  // piece's byte count, or the negated error number; a piece the ring
  // could not take gets -EAGAIN, for the caller to read on its own.
  void read(int fd, std::span<const ReadPiece> pieces, std::span<int> results) {
    const unsigned n = static_cast<unsigned>(pieces.size());
    const unsigned tail = *sq_tail_;
    for (unsigned i = 0; i < n; ++i) {
      const unsigned slot = (tail + i) & sq_mask_;
      io_uring_sqe& e = sqes_[slot];
      std::memset(&e, 0, sizeof e);
      e.opcode = IORING_OP_READ;
      e.fd = fd;
      e.addr = reinterpret_cast<uint64_t>(pieces[i].buf.data());
      e.len = static_cast<uint32_t>(std::min<size_t>(pieces[i].buf.size(), size_t{1} << 30));
      e.off = pieces[i].offset;
      e.user_data = i;
      sq_array_[slot] = slot;
      results[i] = -EAGAIN;
    }
    __atomic_store_n(sq_tail_, tail + n, __ATOMIC_RELEASE);
    // Until the kernel has taken every piece and finished every one it
    // took: a piece in flight writes into the caller's memory. The kernel
    // waits only when it took every piece it was given, so asking for all
    // of them to finish never waits for one it did not take.
    unsigned done = 0;
    for (int busy = 0;;) {
      const unsigned taken = __atomic_load_n(sq_head_, __ATOMIC_ACQUIRE) - tail;
      const unsigned waiting = n - taken;
      reap(results, done);
      if (done == taken && waiting == 0) return;
      const long r = ::syscall(__NR_io_uring_enter, fd_, waiting, n - done, IORING_ENTER_GETEVENTS, nullptr, 0);
      const bool again = r < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EBUSY) && ++busy < 100));
      if (r < 0 && !again) {
        // Pieces not taken never will be: the ring goes unused from now on
        // and closes with the thread. Those taken are waited for first.
        while (done < taken) {
          if (::syscall(__NR_io_uring_enter, fd_, 0, taken - done, IORING_ENTER_GETEVENTS, nullptr, 0) < 0 &&
              errno != EINTR) {
            std::abort();  // memory the kernel may still write: nothing safe is left to do
          }
          reap(results, done);
        }
        broken_ = true;
        return;
      }
    }
  }

 private:
  static std::unique_ptr<ReadRing> make() {
    auto ring = std::make_unique<ReadRing>();
    return ring->set_up() ? std::move(ring) : nullptr;
  }

  bool set_up() {
    io_uring_params p{};
    fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &p));
    if (fd_ < 0) return false;
    sq_size_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_size_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool one_map = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (one_map) sq_size_ = cq_size_ = std::max(sq_size_, cq_size_);
    sq_ = map(sq_size_, IORING_OFF_SQ_RING);
    if (sq_ == nullptr) return false;
    cq_ = one_map ? sq_ : map(cq_size_, IORING_OFF_CQ_RING);
    if (cq_ == nullptr) return false;
    sqes_size_ = p.sq_entries * sizeof(io_uring_sqe);
    sqes_ = static_cast<io_uring_sqe*>(map(sqes_size_, IORING_OFF_SQES));
    if (sqes_ == nullptr) return false;
    auto* sq = static_cast<char*>(sq_);
    auto* cq = static_cast<char*>(cq_);
    sq_head_ = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
    sq_tail_ = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    sq_mask_ = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    sq_array_ = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    cq_head_ = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    cq_tail_ = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    cq_mask_ = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    return true;
  }

  void* map(size_t size, off_t what) const {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, what);
    return at == MAP_FAILED ? nullptr : at;
  }

  // Takes the finished pieces off the ring.
  void reap(std::span<int> results, unsigned& done) {
    unsigned head = *cq_head_;
    const unsigned tail = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head, ++done) {
      const io_uring_cqe& c = cqes_[head & cq_mask_];
      if (c.user_data < results.size()) results[c.user_data] = c.res;
    }
    __atomic_store_n(cq_head_, head, __ATOMIC_RELEASE);
  }

  int fd_ = -1;
  bool broken_ = false;
  void* sq_ = nullptr;
  void* cq_ = nullptr;
  size_t sq_size_ = 0;
  size_t cq_size_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  size_t sqes_size_ = 0;
  unsigned* sq_head_ = nullptr;
  unsigned* sq_tail_ = nullptr;
  unsigned sq_mask_ = 0;
  unsigned* sq_array_ = nullptr;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0;
  io_uring_cqe* cqes_ = nullptr;
};
#endif

// Keeps its own position and reads with pread, so that a seek costs no
// call to the system (reading a page of a file seeks often).
class PosixReadFile final : public ReadFile {
 public:
  explicit PosixReadFile(int fd) : fd_(fd) {}

  Result<size_t> read(std::span<std::byte> buf) override {
    auto got = read_at(position_, buf);
    if (got) position_ += *got;
    return got;
  }

  Result<size_t> read_at(uint64_t offset, std::span<std::byte> buf) override {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return fail(os_error_text(EINVAL));
    bool blocking = false;
    for (;;) {
      ssize_t n = ::pread(fd_.get(), buf.data(), buf.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      // The file stays open without blocking (see open_read_with_info).
      // Only a file system that honours that for regular files answers
      // "try again"; from then on its reads wait as usual.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && !blocking) {
        if (::fcntl(fd_.get(), F_SETFL, 0) < 0) return errno_failure();
        blocking = true;
        continue;
      }
      return errno_failure();
    }
  }

  Status seek(uint64_t offset) override {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return fail(os_error_text(EINVAL));
    position_ = offset;
    return {};
  }

  std::vector<Result<size_t>> read_many(std::span<const ReadPiece> pieces) override {
#ifdef DRAVO_READ_RING
    std::vector<Result<size_t>> got;
    got.reserve(pieces.size());
    // Whatever the ring does not read, or fails to, is read on its own
    // below, which retries as a read does and tells the failure.
    std::array<int, ReadRing::kEntries> ring_got{};
    size_t from = 0;
    while (pieces.size() - from >= 2) {
      ReadRing* ring = ReadRing::of_this_thread();
      if (ring == nullptr) break;
      const auto batch = pieces.subspan(from, std::min<size_t>(pieces.size() - from, ReadRing::kEntries));
      bool valid = true;
      for (const ReadPiece& piece : batch) valid &= piece.offset <= static_cast<uint64_t>(INT64_MAX);
      if (!valid) break;
      ring->read(fd_.get(), batch, std::span(ring_got).first(batch.size()));
      for (size_t i = 0; i < batch.size(); ++i) {
        if (ring_got[i] >= 0) {
          got.push_back(static_cast<size_t>(ring_got[i]));
        } else {
          got.push_back(read_at(batch[i].offset, batch[i].buf));
        }
      }
      from += batch.size();
    }
    for (; from < pieces.size(); ++from) got.push_back(read_at(pieces[from].offset, pieces[from].buf));
    return got;
#else
    return ReadFile::read_many(pieces);
#endif
  }

  Result<FileInfo> stat() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return errno_failure();
    return info_of(st);
  }

 private:
  Fd fd_;
  uint64_t position_ = 0;
};

class PosixWriteFile final : public WriteFile {
 public:
  explicit PosixWriteFile(int fd) : fd_(fd) {}

  Status write(std::span<const std::byte> data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_failure();
      }
      // A write that takes nothing would be retried for ever.
      if (n == 0) return fail("failed to write whole buffer");
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  Status sync() override {
    if (::fsync(fd_.get()) != 0) return errno_failure();
    return {};
  }

  Status close() override {
    if (fd_.get() >= 0 && fd_.reset() != 0) return errno_failure();
    return {};
  }

  void start_writeback(uint64_t offset, uint64_t length) override {
#ifdef __linux__
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) return;
    // Only a hint: sync() still reports every error.
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
  }

  Status chown(uint32_t owner, uint32_t group) override {
    if (::fchown(fd_.get(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) return errno_failure();
    return {};
  }

 private:
  Fd fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadFile>> open_read(const Path& path) override {
    auto opened = open_read_with_info(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(opened->file);
  }

  Result<OpenedFile> open_read_with_info(const Path& path) override {
    // The system would read the path only up to the NUL: another file.
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the
    // kind check below then refuses everything that is not a regular file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return errno_failure();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno_failure();
    if (!S_ISREG(st.st_mode)) {
      return fail(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : "Not a regular file");
    }
    // The flag is left on: reads of a regular file ignore it, and a read
    // that meets it anyway clears it then. Clearing it here would cost
    // every open a call to the system.
    return OpenedFile{std::make_unique<PosixReadFile>(fd.release()), info_of(st)};
  }

  Result<FileInfo> stat(const Path& path) override {
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno_failure();
    return info_of(st);
  }

  Result<FileInfo> lstat(const Path& path) override {
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno_failure();
    return info_of(st);
  }

  Result<std::vector<DirEntry>> list_dir(const Path& path) override {
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return errno_failure();
    std::vector<DirEntry> entries;
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(dir);
      if (e == nullptr) break;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry{std::string(name), FileKind::kOther};
      mode_t mode = 0;
      switch (e->d_type) {
        case DT_REG: mode = S_IFREG; break;
        case DT_DIR: mode = S_IFDIR; break;
        case DT_LNK: mode = S_IFLNK; break;
        case DT_UNKNOWN: {
          // Some file systems do not report kinds in listings.
          struct stat st;
          if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) mode = st.st_mode;
          break;
        }
        default: break;
      }
      entry.kind = kind_of(mode);
      entries.push_back(std::move(entry));
    }
    int saved = errno;
    ::closedir(dir);
    if (saved != 0) return fail(os_error_text(saved));
    return entries;
  }

  Result<std::unique_ptr<WriteFile>> create_exclusive(const Path& path, uint32_t permissions) override {
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    static_cast<mode_t>(permissions & 0777));
    if (fd < 0) return errno_failure();
    return std::make_unique<PosixWriteFile>(fd);
  }

  Status rename(const Path& from, const Path& to) override {
    if (has_nul(from.native()) || has_nul(to.native())) return fail(os_error_text(EINVAL));
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure();
    return {};
  }

  Status remove(const Path& path) override {
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    if (::unlink(path.c_str()) != 0) return errno_failure();
    return {};
  }

  Status sync_dir(const Path& path) override {
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno_failure();
    if (::fsync(fd.get()) != 0) return errno_failure();
    return {};
  }

  Status link(const Path& existing, const Path& new_path) override {
    if (has_nul(existing.native()) || has_nul(new_path.native())) return fail(os_error_text(EINVAL));
    // Links the name itself, never what a symbolic link there points to.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_path.c_str(), 0) != 0) return errno_failure();
    return {};
  }

  Result<Path> canonical(const Path& path) override {
    if (has_nul(path.native())) return fail(os_error_text(EINVAL));
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return errno_failure();
    Path result(resolved);
    ::free(resolved);
    return result;
  }
};

}  // namespace

FileSystem& os_file_system() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace dravo
