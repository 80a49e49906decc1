// The link's message boxes in the program. A message from the GUI thread is
// shown at once; one from another thread is handed to the GUI thread and the
// caller waits until the operator pressed OK. While the notifier is not active
// (before the main window runs and after it closed), messages go to stderr.
#pragma once
#include <QObject>

#include <atomic>

#include "link/notifier.h"

namespace palvor::panel {

class QtNotifier final : public QObject, public link::Notifier {
  Q_OBJECT
public:
  explicit QtNotifier(QObject* parent = nullptr);

  void SetActive(bool active) { active_.store(active, std::memory_order_release); }
  bool active() const { return active_.load(std::memory_order_acquire); }

  void MessageBox(std::string_view text, std::string_view caption) override;

private:
  std::atomic<bool> active_{false};
};

}  // namespace palvor::panel
