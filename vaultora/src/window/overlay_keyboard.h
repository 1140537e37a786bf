// The keyboard while one of the main window's boxes covers the pages: the
// box has the focus, Tab goes round inside it, Escape closes the boxes that
// say so, and no key reaches a control beneath. Once the box goes, the
// focus goes back where it was.
#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

namespace ui {
class Box;
class Window;
}  // namespace ui

namespace vaultora {

class OverlayKeyboard : public QObject {
  public:
    struct Overlay {
        ui::Box* box;
        // Escape does what the box's last button (its Close) does.
        bool escapeCloses;
    };

    // Watches the keys of window's controls from now on; the boxes are
    // controls of window.
    OverlayKeyboard(ui::Window* window, std::vector<Overlay> overlays);

    // The box on top of the others that shows, or nullptr.
    ui::Box* Showing() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    const Overlay* Find(const QObject* box) const;
    void Shown(ui::Box* box);
    void Hidden(ui::Box* box);
    // Tab or Backtab within box; wraps round.
    void MoveFocus(ui::Box* box, bool forward);

    ui::Window* window_;
    std::vector<Overlay> overlays_;
    QPointer<QWidget> returnTo_;
};

}  // namespace vaultora
