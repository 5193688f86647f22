#pragma once
// The record numbers a filter let through, ascending and without
// repetitions, kept in whichever form is smaller for them: a list of
// numbers while they are sparse, a bitmap of the file's records (one bit a
// record) once they are not. The bitmap carries the count of set bits
// before every block of kBlockBits records, so that the record at any
// position is found by a search over the counts and a few words, not a
// walk from the start.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/zeroed_memory.h"

namespace dravo {

// Record numbers, ascending, eight bytes each. Millions of them take their
// memory in huge pages.
using RecordNumbers = std::vector<uint64_t, LargeBlockAllocator<uint64_t>>;

class RecordSet {
 public:
  enum class Form {
    kLeading,   // the first size() records: nothing is kept
    kList,      // four bytes a record, for files of fewer than 2^32 records
    kWideList,  // eight bytes a record, for larger files
    kBitmap,    // a bit a record of the file, up to the last one kept
  };
  // Records per cumulative count: the counts add a sixty-fourth to the
  // bitmap, and a search ends in at most 64 words.
  static constexpr uint64_t kBlockBits = 4096;
  static constexpr uint64_t kBlockWords = kBlockBits / 64;

  RecordSet() = default;
  // The first `count` records.
  static RecordSet leading(uint64_t count);

  uint64_t size() const { return size_; }
  Form form() const { return form_; }
  // Bytes held for the numbers.
  size_t memory_bytes() const;

  // The record at `position` (below size()).
  uint64_t at(uint64_t position) const;
  // How many records below `record` the set holds.
  uint64_t count_below(uint64_t record) const;

  // The records from `position` on, one after another.
  class Cursor {
   public:
    uint64_t next() {
      switch (set_->form_) {
        case Form::kLeading: return at_++;
        case Form::kList: return set_->list_[at_++];
        case Form::kWideList: return set_->wide_[at_++];
        case Form::kBitmap: break;
      }
      while (bits_ == 0) bits_ = set_->words_[++at_];
      const uint64_t record = at_ * 64 + static_cast<uint64_t>(std::countr_zero(bits_));
      bits_ &= bits_ - 1;
      return record;
    }

   private:
    friend class RecordSet;
    const RecordSet* set_ = nullptr;
    uint64_t at_ = 0;    // the next position, or the bitmap's current word
    uint64_t bits_ = 0;  // the current word's bits not handed out yet
  };
  Cursor cursor(uint64_t position) const;
  // The records from `position` on into `out`, which they fill.
  void copy(uint64_t position, std::span<uint64_t> out) const;

  // Writes, for every record of the set from `position` on that lies
  // below `end`, its distance from `first` (at most 2^32 - 1), the record
  // at `position` being at or after `first`; answers how many.
  size_t offsets_below(uint64_t position, uint64_t first, uint64_t end, uint32_t* out) const;

  // The same records, whatever the forms.
  friend bool operator==(const RecordSet& a, const RecordSet& b);

 private:
  friend class RecordSetBuilder;
  Form form_ = Form::kLeading;
  uint64_t size_ = 0;
  std::vector<uint32_t, LargeBlockAllocator<uint32_t>> list_;
  RecordNumbers wide_;
  ZeroedArray<uint64_t> words_;  // one word past the last that holds a record
  std::vector<uint64_t> counts_;  // set bits before each block of kBlockBits
};

// Collects ascending record numbers of a file of `records` records into the
// smaller form: a list until it would outgrow the bitmap, then the bitmap,
// which finish() turns back into a list if that is smaller after all (a
// row limit met early).
class RecordSetBuilder {
 public:
  // For tests: the form to end in, whatever its size.
  enum class Choice { kSmaller, kList, kBitmap };

  explicit RecordSetBuilder(uint64_t records, Choice choice = Choice::kSmaller);

  // Room in the list for `count` records, where the list is in use.
  void reserve(uint64_t count);

  // `record` above every record added before, and below `records`.
  void add(uint64_t record) {
    ++size_;
    last_ = record;
    if (bitmap_) [[likely]] {
      words_[record >> 6] |= uint64_t{1} << (record & 63);
      return;
    }
    if (wide_) {
      wide_list_.push_back(record);
    } else {
      list_.push_back(static_cast<uint32_t>(record));
    }
    if (size_ > most_in_list_) [[unlikely]] to_bitmap();
  }
  // Adds record `record` when `keep` is true, without a branch on it where
  // the bitmap is in use.
  void add_if(uint64_t record, bool keep) {
    if (bitmap_) [[likely]] {
      words_[record >> 6] |= uint64_t{keep} << (record & 63);
      size_ += uint64_t{keep};
      last_ = keep ? record : last_;
      return;
    }
    if (keep) add(record);
  }
  // Adds the records of word `word` whose bits are set in `bits`, all of
  // them above every record added before.
  void add_word(uint64_t word, uint64_t bits) {
    if (bits == 0) return;
    if (bitmap_) [[likely]] {
      words_[word] |= bits;
      size_ += static_cast<uint64_t>(std::popcount(bits));
      last_ = word * 64 + 63 - static_cast<uint64_t>(std::countl_zero(bits));
      return;
    }
    for (; bits != 0; bits &= bits - 1) add(word * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
  }
  uint64_t size() const { return size_; }

  RecordSet finish();

 private:
  void to_bitmap();

  uint64_t records_;
  Choice choice_;
  uint64_t size_ = 0;
  uint64_t last_ = 0;      // the last record added
  uint64_t most_in_list_;  // past this many, the bitmap is smaller
  bool wide_;
  bool bitmap_ = false;
  uint64_t* words_ = nullptr;  // bitmap_words_.data() once in use
  ZeroedArray<uint64_t> bitmap_words_;
  std::vector<uint32_t, LargeBlockAllocator<uint32_t>> list_;
  RecordNumbers wide_list_;
};

}  // namespace dravo
