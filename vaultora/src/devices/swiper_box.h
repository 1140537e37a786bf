// The carousel of drive cards (the forms' "SwiperBox"): the sliding row of
// slides, one page dot per slide below it and a refresh button beside the
// dots. Its items are the slides; the row, dots and button are its own.
#pragma once

#include "devices/swiper_wrapper.h"
#include "uikit/box.h"
#include "uikit/button.h"
#include "uikit/option.h"

namespace vaultora {

// One page dot, standing for one slide.
class SwiperBullet : public ui::Option {
  public:
    explicit SwiperBullet(ui::Control* slide) : slide_(slide) {}
    ui::Control* GetSlide() const { return slide_; }

  private:
    ui::Control* slide_;  // owned by the row
};

class SwiperBox : public ui::VBox {
  public:
    static constexpr int kRowHeight = 300;
    static constexpr int kRefreshGap = 32;  // from the dots to the refresh button

    SwiperBox();

    // The slides (each add or removal takes its dot along).
    bool Add(ui::Control* slide) override;
    bool AddAt(ui::Control* slide, int index) override;
    bool Remove(ui::Control* slide) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;
    int GetCount() const override;
    ui::Control* GetItemAt(int index) const override;

    // The current slide; -1 for none.
    int GetCurrentIndex() const { return wrapper_->GetCurSel(); }
    // The carousel gives it no action; its owner does.
    ui::Button* GetRefreshButton() const { return refresh_; }
    SwiperWrapper* GetWrapper() const { return wrapper_; }
    ui::Box* GetBulletBar() const { return bullets_; }

    // "childmargin" is the gap between slides; the rest as a vertical box.
    bool SetAttribute(const QString& name, const QString& value) override;
    // Dots shown only for two slides or more, the refresh button beside them
    // (centred without them).
    void Arrange() override;

  private:
    SwiperBullet* NewBullet(ui::Control* slide);
    bool OnBulletClick(const ui::EventArgs& args);
    bool OnWrapperSelect(const ui::EventArgs& args);
    // Insertions and removals move the current slide without a "select":
    // the dots follow it here, so the current slide's dot is always the
    // selected one.
    void ShowCurrentBullet();

    ui::Box* slideArea_;
    SwiperWrapper* wrapper_;
    ui::Box* footer_;
    ui::HBox* bullets_;
    ui::Button* refresh_;
    bool refreshBesideDots_ = false;
};

}  // namespace vaultora
