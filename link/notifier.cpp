// The installed notifier is one atomic pointer; the default writes one line to
// stderr with the caption in front, and answers every question with OK.
#include "link/notifier.h"

#include <atomic>
#include <cstdio>

namespace palvor::link {
namespace {

class StderrNotifier final : public Notifier {
public:
  void MessageBox(std::string_view text, std::string_view caption) override {
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
  }
};

StderrNotifier gStderrNotifier;
std::atomic<Notifier*> gNotifier{nullptr};

}  // namespace

Answer Notifier::Ask(std::string_view, std::string_view text, std::string_view caption) {
  MessageBox(text, caption);
  return Answer::kOk;
}

void SetNotifier(Notifier* n) { gNotifier.store(n, std::memory_order_release); }

void ShowMessage(std::string_view text, std::string_view caption) {
  Notifier* n = gNotifier.load(std::memory_order_acquire);
  (n != nullptr ? *n : static_cast<Notifier&>(gStderrNotifier)).MessageBox(text, caption);
}

Answer AskQuestion(std::string_view key, std::string_view text, std::string_view caption) {
  Notifier* n = gNotifier.load(std::memory_order_acquire);
  return (n != nullptr ? *n : static_cast<Notifier&>(gStderrNotifier)).Ask(key, text, caption);
}

}  // namespace palvor::link
