// Three slots, used on the GUI thread only.
#include "panel/panel_factory.h"

#include <array>
#include <cstddef>

#include "panel/setup_panel.h"

namespace palvor::panel {
namespace {

std::array<PanelFactory, 3> gFactories;

std::size_t Slot(PanelKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

void RegisterPanelFactory(PanelKind kind, PanelFactory factory) { gFactories[Slot(kind)] = std::move(factory); }

bool HasPanelFactory(PanelKind kind) { return static_cast<bool>(gFactories[Slot(kind)]); }

int RunPanel(PanelKind kind, QWidget* parent) {
  // A copy: the panel may re-register while it runs.
  const PanelFactory f = gFactories[Slot(kind)];
  return f ? f(parent) : -1;
}

void RegisterPanels() {
  // Each panel adds its own line here.
  RegisterPanelFactory(PanelKind::Setup, [](QWidget* parent) { return RunSetupPanel(parent); });
}

}  // namespace palvor::panel
