// Message boxes of the link. The link never draws a window: it hands the text
// and caption to the notifier that a higher layer installed (the panel shows a
// box on its GUI thread, tests install a recorder). Without one, the text goes
// to stderr, as the bare library does.
#pragma once
#include <string_view>

namespace palvor::link {

// The operator's answer to a question.
enum class Answer { kOk, kCancel };

class Notifier {
public:
  virtual ~Notifier() = default;
  // Shows text under caption with an OK button; may be called from any thread.
  virtual void MessageBox(std::string_view text, std::string_view caption) = 0;
  // Asks a question with OK and Cancel; may be called from any thread and
  // returns once answered. key names the question's text in the program's
  // language files (a notifier that has them shows that text in the
  // operator's language); text is the English question. A notifier that
  // cannot ask shows text as a message and answers kOk, so OK must always
  // be the answer that changes nothing.
  virtual Answer Ask(std::string_view key, std::string_view text, std::string_view caption);
};

// Installs n (nullptr restores the stderr notifier). The notifier must outlive
// every thread of the link that may still show a message.
void SetNotifier(Notifier* n);
// Shows a message through the installed notifier.
void ShowMessage(std::string_view text, std::string_view caption);
// Asks a question through the installed notifier (the stderr one prints it
// and answers kOk).
Answer AskQuestion(std::string_view key, std::string_view text, std::string_view caption);

}  // namespace palvor::link
