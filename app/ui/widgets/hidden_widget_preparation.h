#pragma once

class QWidget;

namespace orvo {

// Does ahead, for a widget that is not shown (a page behind the shown one in a stack), what
// showing it does first: styles its widgets, lays it out at its present size and delivers the
// moves and resizes held back while it was hidden, so that showing it later only shows it. True
// when there was something to do: a widget new to it, a layout or a size it had not taken yet.
bool prepareHiddenWidget(QWidget *widget);

// Paints a prepared hidden widget once into an image of its size: the fonts, glyphs and text
// layouts of its first paint are made now, not in the turn that shows it.
void paintHiddenWidgetAhead(QWidget *widget);

} // namespace orvo
