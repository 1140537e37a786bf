// Plays an animated picture (GIF) of a control's background.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMovie>
#include <memory>

namespace ui {

class Control;

class ImageAnimation {
  public:
    // playCount: plays per start; 0 takes the loop count stored in the picture.
    ImageAnimation(Control* owner, const QByteArray& bytes, int playCount);
    bool IsAnimated() const { return frames_ > 1; }
    void Start();
    void Stop();
    bool IsPlaying() const;
    QImage CurrentFrame() const;

  private:
    void OnFrame(int frame);
    Control* owner_;
    QByteArray bytes_;
    QBuffer buffer_;
    std::unique_ptr<QMovie> movie_;
    int frames_ = 0;
    int playCount_;
    int playsLeft_ = 0;
    bool playing_ = false;
};

}  // namespace ui
