// The console's results after an action, kept for the page the redirect leads to: the action's
// POST stores its sentence here and redirects to a GET that names it by a random id, so a
// reload shows the sentence again without doing the action again. A ring of kSlots results:
// an old one is forgotten when kSlots newer ones came. All members are thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lock.h"

namespace vormel {

struct ConsoleResult {
  bool error = false;
  std::string text;  // one sentence, plain text
  // A refusal of one form field: the field's id on the page the redirect leads to, and the
  // text that was typed, so the page shows the sentence beside the field with the text kept.
  // Both empty when the sentence is about the whole action.
  std::string field = {};
  std::string typed = {};
};

class ResultBoard {
 public:
  static constexpr std::size_t kSlots = 64;

  ResultBoard();
  ResultBoard(const ResultBoard&) = delete;
  ResultBoard& operator=(const ResultBoard&) = delete;

  // Keeps `result`; the id (16 hex digits) that finds it.
  std::string Post(ConsoleResult result);
  // The result `id` names; false when there is none (forgotten, or never posted).
  bool Find(std::string_view id, ConsoleResult& result);

 private:
  struct Slot {
    std::uint64_t id = 0;
    ConsoleResult result;
  };

  Lock lock_;
  std::array<Slot, kSlots> slots_{};
  std::size_t next_ = 0;
  std::uint64_t counter_ = 0;
  std::uint64_t salt_ = 0;
};

}  // namespace vormel
