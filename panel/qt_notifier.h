// The link's message boxes in the program. A message from the GUI thread is
// shown at once; one from another thread is handed to the GUI thread and the
// caller waits until the operator pressed OK. While the notifier is not active
// (before the main window runs and after it closed), messages go to stderr.
// Questions are asked the same way with OK and Cancel, in the language file's
// text under its tips caption when the file has the question's key (the
// English text and the given caption otherwise); unanswerable (inactive), a
// question goes to stderr and is answered OK.
#pragma once
#include <QObject>

#include <atomic>
#include <functional>

#include "link/notifier.h"

namespace palvor::panel {

class QtNotifier final : public QObject, public link::Notifier {
  Q_OBJECT
public:
  explicit QtNotifier(QObject* parent = nullptr);

  void SetActive(bool active) { active_.store(active, std::memory_order_release); }
  bool active() const { return active_.load(std::memory_order_acquire); }

  void MessageBox(std::string_view text, std::string_view caption) override;
  link::Answer Ask(std::string_view key, std::string_view text, std::string_view caption) override;

private:
  // Runs box on the GUI thread (at once when called there) and returns its
  // result; fallback when the notifier is or becomes inactive.
  int ShowOnGuiThread(const std::function<int()>& box, const QString& text, const QString& caption, int fallback);

  std::atomic<bool> active_{false};
};

}  // namespace palvor::panel
