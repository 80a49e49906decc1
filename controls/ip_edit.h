// CMyIPEdit: the edit box of the skinned panels. Its text is drawn in a chosen
// colour straight over the panel's background, with no box of its own, unless
// a real background colour is set. Text changes, focus loss and left clicks
// repaint the parent's area under the edit so no stale text or caret stays
// visible through it.
#pragma once
#include <QLineEdit>

#include <cstdint>

#include "controls/classic_colors.h"

namespace palvor::controls {

inline constexpr COLORREF kNoBackground = 0xFFFFFFFF;

class CMyIPEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit CMyIPEdit(QWidget* parent = nullptr);

  void SetTextColor(COLORREF c);
  // kNoBackground: transparent; any other value fills the edit.
  void SetBackgroundColor(COLORREF c);
  COLORREF textColor() const { return m_crText; }
  COLORREF backgroundColor() const { return m_crBackground; }

  // Brings the palette in line with the two colours.
  void CtlColor();
  // Invalidates the parent's rectangle under the edit, without erasing.
  void RedrawParentArea();

protected:
  void focusOutEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

private:
  COLORREF m_crText = 0xFFFFFF;
  COLORREF m_crBackground = kNoBackground;
};

}  // namespace palvor::controls
