// The one-sector wake-up read the families make before asking a drive for
// its information.
#pragma once

namespace glimora {

// Reads and discards 512 bytes from offset 0 of the disk; nothing for a
// negative number; failures are of no account.
void ReadFirstSector(int diskNumber);

}  // namespace glimora
