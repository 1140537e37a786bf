// Encodes frames as an animated GIF (build-time helper: Qt reads GIF but cannot write it).
#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

namespace uikit_tools {

// All frames share one 256-colour palette made of their most frequent colours;
// pixels with alpha below 128 become transparent. delayCs is each frame's time
// in hundredths of a second. loopForever writes the loop extension with count
// 0; without it a viewer plays the frames once. Empty result for no frames or
// frames of different sizes.
QByteArray EncodeGif(const std::vector<QImage>& frames, int delayCs, bool loopForever);

}  // namespace uikit_tools
