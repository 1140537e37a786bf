/*
 * Builds an image in two steps: ScanIsoTree fills a tree from the source, then WriteIsoImage lays
 * it out and writes it. The first failing step's message is returned, and MakeIsoImage prints it
 * on standard error.
 */
#include "iso/iso_image_builder.h"

#include <cstdio>

#include "iso/iso_scan.h"
#include "iso/iso_writer.h"

namespace vaultora::iso {

IsoStatus BuildIsoImage(const std::filesystem::path& source, const std::filesystem::path& image) {
    if (source.empty()) return IsoStatus::Fatal("Missing source directory");
    if (image.empty()) return IsoStatus::Fatal("Missing image file path");
    IsoTree tree;
    if (IsoStatus s = ScanIsoTree(source, tree); !s) return s;
    return WriteIsoImage(tree, image);
}

bool MakeIsoImage(const std::string& source, const std::string& image) {
    const IsoStatus s = BuildIsoImage(source, image);
    if (s) return false;
    std::fprintf(stderr, "%s\n", s.error.c_str());
    return true;
}

}  // namespace vaultora::iso
