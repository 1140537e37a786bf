// Fades a control in or out through an opacity effect on it alone.
#pragma once

namespace ui {

class Control;

// Shows or hides control with a short fade. A control inside another one that
// is fading, or one whose window is not shown, changes at once: opacity
// effects do not nest.
void FadeControl(Control* control, bool show);

// Ends a running fade of control at once (its final state applies).
void FinishFade(Control* control);

}  // namespace ui
