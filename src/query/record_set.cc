/*
 * Answers position and rank queries over an ascending set of record numbers held in one of four
 * forms, and builds such sets. The builder starts with a list and may move to a bitmap as records
 * arrive; finish() settles the form, trims the storage and writes the cumulative counts. On a
 * bitmap, at() searches those counts and then scans words, and cursor() and copy() use at() once
 * to find their start and walk set bits from there. Callers keep positions below size(), since the
 * lookups do not check them.
 */
#include "query/record_set.h"

#include <algorithm>

namespace dravo {

namespace {

// Dividing before rounding up keeps counts near 2^64 from wrapping, as records + 63 would.
uint64_t words_for(uint64_t records) { return records / 64 + (records % 64 != 0 ? 1 : 0); }
uint64_t blocks_for(uint64_t words) { return words / RecordSet::kBlockWords + (words % RecordSet::kBlockWords != 0 ? 1 : 0); }

// Bytes of a bitmap of `words` words with its counts.
uint64_t bitmap_bytes(uint64_t words) { return (words + blocks_for(words)) * sizeof(uint64_t); }

// The position of the set bit of `x` that has `r` set bits below it.
unsigned select_in_word(uint64_t x, uint64_t r) {
  // Needs r below popcount(x). Each step halves the window, going to the upper half when the lower
  // one holds too few set bits. For x = 0b101100 and r = 1 the low half is kept three times.
  unsigned base = 0;
  for (unsigned half : {32u, 16u, 8u}) {
    const uint64_t low = x & ((uint64_t{1} << half) - 1);
    const auto below = static_cast<uint64_t>(std::popcount(low));
    if (r >= below) {
      r -= below;
      x >>= half;
      base += half;
    } else {
      x = low;
    }
  }
  // At most seven low bits are cleared here, as eight bits remain. In the example one is cleared,
  // leaving 0b101000, and the answer is 3.
  for (; r > 0; --r) x &= x - 1;
  return base + static_cast<unsigned>(std::countr_zero(x));
}

}  // namespace

RecordSet RecordSet::leading(uint64_t count) {
  RecordSet s;
  s.form_ = Form::kLeading;
  s.size_ = count;
  return s;
}

size_t RecordSet::memory_bytes() const {
  switch (form_) {
    case Form::kLeading: return 0;
    case Form::kList: return list_.capacity() * sizeof(uint32_t);
    case Form::kWideList: return wide_.capacity() * sizeof(uint64_t);
    case Form::kBitmap: break;
  }
  return words_.size() * sizeof(uint64_t) + counts_.capacity() * sizeof(uint64_t);
}

uint64_t RecordSet::at(uint64_t position) const {
  switch (form_) {
    case Form::kLeading: return position;
    case Form::kList: return list_[static_cast<size_t>(position)];
    case Form::kWideList: return wide_[static_cast<size_t>(position)];
    case Form::kBitmap: break;
  }
  // The last block that starts at or before the position, then its words.
  const auto block = static_cast<size_t>(std::upper_bound(counts_.begin(), counts_.end(), position) - counts_.begin() - 1);
  // Counts {0, 10, 10, 25} and position 10 give block 2: upper_bound passes both tens, so the
  // empty block 1 is skipped. Because counts_[0] is 0, the block index never falls below zero.
  uint64_t rest = position - counts_[block];
  size_t w = block * kBlockWords;
  for (;; ++w) {
    const auto in_word = static_cast<uint64_t>(std::popcount(words_[w]));
    if (rest < in_word) break;
    rest -= in_word;
  }
  return uint64_t{w} * 64 + select_in_word(words_[w], rest);
}

uint64_t RecordSet::count_below(uint64_t record) const {
  switch (form_) {
    case Form::kLeading: return std::min(record, size_);
    case Form::kList: return static_cast<uint64_t>(std::lower_bound(list_.begin(), list_.end(), record) - list_.begin());
    case Form::kWideList: return static_cast<uint64_t>(std::lower_bound(wide_.begin(), wide_.end(), record) - wide_.begin());
    case Form::kBitmap: break;
  }
  const uint64_t word = record / 64;
  // finish() may have cut the bitmap after its last record, so a record beyond it has the whole
  // set below it.
  if (word >= words_.size()) return size_;
  const uint64_t block = word / kBlockWords;
  uint64_t count = counts_[static_cast<size_t>(block)];
  for (uint64_t w = block * kBlockWords; w < word; ++w) count += static_cast<uint64_t>(std::popcount(words_[w]));
  // Keeps only the bits under the record itself: for record 130, word 2 is masked with 3, which
  // leaves records 128 and 129.
  const uint64_t below = (uint64_t{1} << (record % 64)) - 1;
  return count + static_cast<uint64_t>(std::popcount(words_[word] & below));
}

RecordSet::Cursor RecordSet::cursor(uint64_t position) const {
  Cursor c;
  c.set_ = this;
  c.at_ = position;
  // Past the end at() would have no set bit to find, so the lookup is skipped; next() must not be
  // called on such a cursor. The cursor points into this set, which has to outlive it.
  if (form_ == Form::kBitmap && position < size_) {
    const uint64_t record = at(position);
    c.at_ = record / 64;
    c.bits_ = words_[c.at_] & (~uint64_t{0} << (record % 64));
  }
  return c;
}

void RecordSet::copy(uint64_t position, std::span<uint64_t> out) const {
  if (out.empty()) return;
  if (form_ != Form::kBitmap) {
    Cursor c = cursor(position);
    for (uint64_t& record : out) record = c.next();
    return;
  }
  const uint64_t first = at(position);
  uint64_t w = first / 64;
  uint64_t bits = words_[w] & (~uint64_t{0} << (first % 64));
  // Nothing here checks for the end of the bitmap: position + out.size() must not exceed size().
  // The return comes before another word is loaded, so a full `out` never causes a read past the
  // last record.
  for (size_t i = 0;;) {
    for (; bits != 0; bits &= bits - 1) {
      out[i] = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
      if (++i == out.size()) return;
    }
    bits = words_[++w];
  }
}

size_t RecordSet::offsets_below(uint64_t position, uint64_t first, uint64_t end, uint32_t* out) const {
  size_t n = 0;
  switch (form_) {
    case Form::kLeading:
      for (uint64_t r = position; r < size_ && r < end; ++r) out[n++] = static_cast<uint32_t>(r - first);
      return n;
    case Form::kList:
      for (size_t i = static_cast<size_t>(position); i < list_.size() && list_[i] < end; ++i) {
        out[n++] = static_cast<uint32_t>(list_[i] - first);
      }
      return n;
    case Form::kWideList:
      for (size_t i = static_cast<size_t>(position); i < wide_.size() && wide_[i] < end; ++i) {
        out[n++] = static_cast<uint32_t>(wide_[i] - first);
      }
      return n;
    case Form::kBitmap: break;
  }
  // The bitmap branch finds its records from `first` alone and ignores `position`, so no record of
  // the set may lie between `first` and the record at `position`; otherwise the forms would answer
  // differently.
  end = std::min<uint64_t>(end, uint64_t{words_.size()} * 64);
  if (first >= end) return 0;
  const uint64_t last_word = (end - 1) / 64;
  for (uint64_t w = first / 64; w <= last_word; ++w) {
    uint64_t bits = words_[w];
    if (w == first / 64) bits &= ~uint64_t{0} << (first % 64);
    // With first = 100 and end = 130, word 1 keeps bits 36 and up and word 2 keeps bits 0 and 1.
    // An end on a word boundary needs no mask; the formula would give zero and drop the whole last
    // word.
    if (w == last_word && end % 64 != 0) bits &= (uint64_t{1} << (end % 64)) - 1;
    for (; bits != 0; bits &= bits - 1) {
      out[n++] = static_cast<uint32_t>(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)) - first);
    }
  }
  return n;
}

bool operator==(const RecordSet& a, const RecordSet& b) {
  if (a.size_ != b.size_) return false;
  RecordSet::Cursor x = a.cursor(0);
  RecordSet::Cursor y = b.cursor(0);
  for (uint64_t i = 0; i < a.size_; ++i) {
    if (x.next() != y.next()) return false;
  }
  return true;
}

RecordSetBuilder::RecordSetBuilder(uint64_t records, Choice choice)
    : records_(records), choice_(choice), wide_(records > uint64_t{UINT32_MAX} + 1) {
  const uint64_t entry = wide_ ? sizeof(uint64_t) : sizeof(uint32_t);
  // For 1,000,000 records the bitmap takes 15,625 words and 245 counts, 126,960 bytes, so a
  // four-byte list may hold 31,740 records; adding one more calls to_bitmap().
  most_in_list_ = choice == Choice::kList ? UINT64_MAX : bitmap_bytes(words_for(records)) / entry;
  if (choice == Choice::kBitmap) to_bitmap();
}

void RecordSetBuilder::reserve(uint64_t count) {
  if (bitmap_) return;
  count = std::min(count, most_in_list_);
  if (wide_) {
    wide_list_.reserve(static_cast<size_t>(count));
  } else {
    list_.reserve(static_cast<size_t>(count));
  }
}

void RecordSetBuilder::to_bitmap() {
  // Sized for the whole file, so that later adds can set any bit without a bounds check or growth.
  auto words = ZeroedArray<uint64_t>::allocate(static_cast<size_t>(words_for(records_)));
  if (!words) {
    // Without room for the bitmap the list goes on growing.
    most_in_list_ = UINT64_MAX;
    return;
  }
  bitmap_words_ = std::move(*words);
  words_ = bitmap_words_.data();
  for (uint32_t r : list_) words_[r >> 6] |= uint64_t{1} << (r & 63);
  for (uint64_t r : wide_list_) words_[r >> 6] |= uint64_t{1} << (r & 63);
  list_ = {};
  wide_list_ = {};
  bitmap_ = true;
}

// Call this last: it moves the storage out and does not reset the size or last record.
RecordSet RecordSetBuilder::finish() {
  RecordSet s;
  s.size_ = size_;
  // A last record of 130 needs 3 words. The empty case is separate because last_ is 0 both for no
  // records and for record 0 alone.
  const uint64_t used = size_ == 0 ? 0 : last_ / 64 + 1;
  const uint64_t entry = wide_ ? sizeof(uint64_t) : sizeof(uint32_t);
  if (bitmap_ && choice_ == Choice::kSmaller && size_ * entry < bitmap_bytes(used)) {
    // A row limit met early: the list is smaller after all.
    for (uint64_t w = 0; w < used; ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        const uint64_t r = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
        if (wide_) {
          wide_list_.push_back(r);
        } else {
          list_.push_back(static_cast<uint32_t>(r));
        }
      }
    }
    bitmap_ = false;
    bitmap_words_ = {};
  }
  if (!bitmap_) {
    s.form_ = wide_ ? RecordSet::Form::kWideList : RecordSet::Form::kList;
    s.list_ = std::move(list_);
    s.wide_ = std::move(wide_list_);
    // Shrinking may reallocate and copy, so slack up to an eighth is kept: 800 entries stay in a
    // capacity of 850 but not of 1,000.
    if (s.list_.capacity() - s.list_.size() > s.list_.size() / 8) s.list_.shrink_to_fit();
    if (s.wide_.capacity() - s.wide_.size() > s.wide_.size() / 8) s.wide_.shrink_to_fit();
    return s;
  }
  s.form_ = RecordSet::Form::kBitmap;
  // The words past the last record go back where they are many.
  if (used * 2 < bitmap_words_.size()) {
    // If this allocation fails, the longer bitmap is kept; its extra words are zero and change no
    // answer.
    if (auto fitted = ZeroedArray<uint64_t>::allocate(static_cast<size_t>(std::max<uint64_t>(used, 1)))) {
      std::copy(words_, words_ + used, fitted->data());
      bitmap_words_ = std::move(*fitted);
    }
  }
  s.words_ = std::move(bitmap_words_);
  words_ = nullptr;
  bitmap_ = false;
  const uint64_t words = s.words_.size();
  s.counts_.resize(static_cast<size_t>(blocks_for(words)));
  uint64_t count = 0;
  for (uint64_t w = 0; w < words; ++w) {
    // Stored before the block's own words are added, so each entry counts only earlier blocks, as
    // at() and count_below() expect.
    if (w % RecordSet::kBlockWords == 0) s.counts_[static_cast<size_t>(w / RecordSet::kBlockWords)] = count;
    count += static_cast<uint64_t>(std::popcount(s.words_[w]));
  }
  return s;
}

}  // namespace dravo
