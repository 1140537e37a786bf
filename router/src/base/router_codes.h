// Result codes of the page protocol that the router hands out.
#pragma once

namespace routercode {

inline constexpr int kSuccessLimit = 200000;  // below: success
inline constexpr int kInvalidMethod = 300100;
inline constexpr int kParseJson = 300101;
inline constexpr int kPluginUnavailable = 300102;
inline constexpr int kException = 300103;
inline constexpr int kParamCount = 300106;  // too few arguments
inline constexpr int kParam1Type = 300107;  // an argument of the wrong type
inline constexpr int kParam2Type = 300108;  // an empty argument
inline constexpr int kLanguageId = 300109;
inline constexpr int kNetwork = 300112;  // no answer from the update server
// The folder rules' codes (300114, 300115, 300118) are foldercheck's.

}  // namespace routercode
