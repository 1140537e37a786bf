// The password tool's ISO image build as a program of its own: FOLDER made
// into IMAGE by the tool's builder, flushed before it is put in place, as the
// tool does it. iso_image_bench times it as a whole process beside xorriso.
//
//   iso_build FOLDER IMAGE
#include <cstdio>

#include "iso/iso_image_builder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: iso_build FOLDER IMAGE\n");
        return 2;
    }
    return vaultora::iso::MakeIsoImage(argv[1], argv[2]) ? 1 : 0;
}
