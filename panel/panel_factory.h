// The panels that open from other windows (the setup panel from the main
// window's 1001, the step and alignment panel from 1019, the closed-nozzle
// editor from the setup panel's 1007) register a factory here at start-up, so
// that the opening window builds and is tested without them. A factory runs
// its panel modally over parent and returns the dialog's result.
#pragma once
#include <functional>

class QWidget;

namespace palvor::panel {

enum class PanelKind { Setup, Step, Makeup };

using PanelFactory = std::function<int(QWidget* parent)>;

// Installs (or, with an empty factory, removes) the factory of kind.
void RegisterPanelFactory(PanelKind kind, PanelFactory factory);
// Whether kind has a factory.
bool HasPanelFactory(PanelKind kind);
// Runs the panel of kind modally over parent: its result, or -1 when no
// factory is registered (nothing opens).
int RunPanel(PanelKind kind, QWidget* parent);
// Registers every panel this program has; start-up calls it once.
void RegisterPanels();

}  // namespace palvor::panel
