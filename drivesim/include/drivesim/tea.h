// TEA as the bridge firmware uses it, from the byte library: the simulator
// deciphers with the same code the host libraries encipher with, and checks
// the result against the bridge's own checksums and magic numbers.
#pragma once

#include "bytes/order.h"
#include "bytes/tea.h"

namespace drivesim {

using bytes::teaDecipherBlock;
using bytes::teaDecrypt;
using bytes::teaEncipherBlock;
using bytes::teaEncrypt;
using bytes::TeaKey;

}  // namespace drivesim
