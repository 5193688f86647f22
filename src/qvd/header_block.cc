#include "qvd/header_block.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "base/text.h"

namespace dravo {

Result<HeaderBlock> read_header_block(FileSystem& fs, const Path& path) {
  auto opened = fs.open_read(path);
  if (!opened) return fail("Не удалось открыть QVD для чтения заголовка", opened.error());
  return read_header_block(**opened);
}

Result<HeaderBlock> read_header_block(ReadFile& file) {
  // Most headers are a few kilobytes: the first read is small, so opening
  // a file touches little fresh memory; later reads grow to the full chunk.
  std::string header;
  size_t want = kFirstHeaderRead;
  header.reserve(want);
  auto chunk = std::make_unique_for_overwrite<std::byte[]>(kHeaderReadChunk);

  ByteRun data_start;
  bool reserved = false;
  for (;;) {
    // A header longer than the first read may be megabytes: its room is
    // taken once, as far as the file and the limit allow, so the text is
    // never copied into ever larger strings (each a fresh block of memory).
    // Pages of the room that the text does not reach are never touched.
    if (!reserved && !header.empty()) {
      reserved = true;
      if (auto info = file.stat()) {
        header.reserve(static_cast<size_t>(std::min<uint64_t>(info->size, kHeaderSizeLimit + kHeaderReadChunk)));
      }
    }
    // One read per chunk: a short read is simply a smaller chunk.
    auto got = file.read(std::span<std::byte>(chunk.get(), want));
    // The second read ends where a first full chunk would have, so that
    // the chunks after it fall where they always did.
    want = want == kFirstHeaderRead ? kHeaderReadChunk - kFirstHeaderRead : kHeaderReadChunk;
    if (!got) return fail("Не удалось прочитать заголовок QVD", got.error());
    const size_t n = *got;
    if (n == 0) return fail("В QVD не найден нулевой разделитель XML-заголовка");

    const char* bytes = reinterpret_cast<const char*>(chunk.get());
    if (const void* nul = std::memchr(bytes, 0, n)) {
      header.append(bytes, static_cast<const char*>(nul));
      const size_t after = static_cast<size_t>(static_cast<const char*>(nul) - bytes) + 1;
      data_start = ByteRun{header.size() + 1, std::move(chunk), after, n - after};
      break;
    }
    header.append(bytes, n);
    // Tested only after a chunk without the NUL, so a header whose NUL
    // lies in the chunk after the limit is still accepted.
    if (header.size() > kHeaderSizeLimit) {
      return fail("XML-заголовок QVD превышает безопасный предел " +
                  std::to_string(kHeaderSizeLimit / (1024 * 1024)) + " МБ");
    }
  }

  if (!is_valid_utf8(header)) return fail("XML-заголовок QVD не является корректным UTF-8");
  const uint64_t size = header.size() + 1;
  return HeaderBlock{std::move(header), size, std::move(data_start)};
}

}  // namespace dravo
