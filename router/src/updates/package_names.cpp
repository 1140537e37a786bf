/*
 * Turns drive texts and package file names into parts that can be compared. A capacity key comes
 * from the one number before a "T", an edition code from which of two markers appears, and a
 * version from a list of integers. parsePackageName accepts a name only when each of its three
 * underscore-separated parts passes these same parsers. A parsed package's capacity and product
 * key can then be matched against a drive's with packageFits.
 */
#include "package_names.h"

#include <cctype>
#include <set>

namespace fwpackage {
namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

}  // namespace

std::string normalizeCapacityKey(const std::string& text) {
    // Every number written right before a "T" counts; a model that names
    // another capacity, or two, has no key: it must never be offered the
    // package of another model.
    std::set<std::string> named;
    // Each "T" is scanned backwards over digits and dots. "4TB 4T" names one number, 4, while
    // "2T/4T" names two and gets no key.
    for (size_t t = text.find('T'); t != std::string::npos; t = text.find('T', t + 1)) {
        size_t start = t;
        while (start > 0 && (isDigit(text[start - 1]) || text[start - 1] == '.')) --start;
        if (start != t) named.insert(text.substr(start, t - start));
    }
    if (named.size() != 1) return {};
    const std::string& number = *named.begin();
    // "12TB" yields "12", "01T" yields "01" and "0.5T" yields "0.5"; none of these is one of the
    // three accepted numbers.
    if (number == "1" || number == "2" || number == "4") return number + "TB";
    return {};
}

std::string getEditionCode(const std::string& text) {
    const bool first = text.find("KRV70") != std::string::npos;
    const bool second = text.find("KRV71") != std::string::npos;
    // The two markers both present or both absent leave the edition unknown.
    if (first == second) return {};
    return first ? "KRV70" : "KRV71";
}

std::vector<int> parseVersionNumber(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    std::string rest = text.substr(begin, end - begin + 1);
    // Only one leading "V" or "v" is dropped. A text of just "V" leaves an empty piece, which is
    // no version.
    if (rest[0] == 'V' || rest[0] == 'v') rest.erase(0, 1);
    std::vector<int> components;
    size_t from = 0;
    while (true) {
        const size_t dot = rest.find('.', from);
        const std::string piece = rest.substr(from, dot == std::string::npos ? dot : dot - from);
        // At most nine digits keep stoi within int range. An empty piece, as in "1..2" or "1.",
        // fails. For example, "V1.4.10" yields 1, 4 and 10.
        if (!allDigits(piece) || piece.size() > 9) return {};
        components.push_back(std::stoi(piece));
        if (dot == std::string::npos) return components;
        from = dot + 1;
    }
}

bool isNewerVersion(const std::string& candidate, const std::string& current) {
    const std::vector<int> a = parseVersionNumber(candidate);
    const std::vector<int> b = parseVersionNumber(current);
    if (a.empty() || b.empty()) return false;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // Missing components count as 0, so "1.4" equals "1.4.0" and is not newer. "1.10" beats
        // "1.9" because components compare as numbers.
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::optional<PackageName> parsePackageName(const std::string& fileName) {
    static const std::string kSuffix = ".pkg";
    // The name must be longer than ".pkg" and end with it exactly, case included.
    if (fileName.size() <= kSuffix.size() ||
        fileName.compare(fileName.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return std::nullopt;
    }
    const std::string stem = fileName.substr(0, fileName.size() - kSuffix.size());
    const size_t first = stem.find('_');
    const size_t second = first == std::string::npos ? first : stem.find('_', first + 1);
    // There must be exactly two underscores: "V1.4.10_1TB_KRV70002" splits into "V1.4.10", "1TB"
    // and "KRV70002".
    if (second == std::string::npos || stem.find('_', second + 1) != std::string::npos) {
        return std::nullopt;
    }
    PackageName name{stem.substr(0, first), stem.substr(first + 1, second - first - 1),
                     stem.substr(second + 1)};
    // Unlike a drive's version, a package version must start with an upper-case "V".
    if (name.version.empty() || name.version[0] != 'V' ||
        parseVersionNumber(name.version).empty()) {
        return std::nullopt;
    }
    // The capacity must already be in key form: "1TB" passes, while "1T" and "01TB" do not.
    if (normalizeCapacityKey(name.capacity) != name.capacity) return std::nullopt;
    // An edition code and three digits.
    const std::string edition = name.productKey.substr(0, 5);
    // The size test comes first. The first five characters must then be exactly "KRV70" or
    // "KRV71", and the last three must be digits.
    if (name.productKey.size() != 8 || getEditionCode(edition) != edition ||
        !allDigits(name.productKey.substr(5))) {
        return std::nullopt;
    }
    return name;
}

bool packageFits(const PackageName& package, const std::string& capacityKey,
                 const std::string& editionCode) {
    // Empty keys never fit, so a drive with no single capacity or edition gets no package. Only
    // the edition prefix of the product key is matched; its three digits are ignored.
    return !capacityKey.empty() && !editionCode.empty() && package.capacity == capacityKey &&
           package.productKey.compare(0, editionCode.size(), editionCode) == 0;
}

}  // namespace fwpackage
