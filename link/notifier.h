// Message boxes of the link. The link never draws a window: it hands the text
// and caption to the notifier that a higher layer installed (the panel shows a
// box on its GUI thread, tests install a recorder). Without one, the text goes
// to stderr, as the bare library does.
#pragma once
#include <string_view>

namespace palvor::link {

class Notifier {
public:
  virtual ~Notifier() = default;
  // Shows text under caption with an OK button; may be called from any thread.
  virtual void MessageBox(std::string_view text, std::string_view caption) = 0;
};

// Installs n (nullptr restores the stderr notifier). The notifier must outlive
// every thread of the link that may still show a message.
void SetNotifier(Notifier* n);
// Shows a message through the installed notifier.
void ShowMessage(std::string_view text, std::string_view caption);

}  // namespace palvor::link
