#pragma once
// The maker's side of releases: the Ed25519 key that signs the update feed, the feed document the
// service publishes (pretty-printed, keys sorted, signed over its exact bytes) and the facts read
// from a release archive. Plain C++ over libsodium, libarchive and nlohmann-json: nothing of the
// application is linked, so the tool says what the maker publishes, not what the client believes.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kol::release {

// A refusal, with the sentence the tool prints.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest feed a client accepts.
inline constexpr std::size_t maximumFeedSize = 256'000;

// --- Keys ---------------------------------------------------------------------------------------
// A new pair: the secret half written to `secretPath` (0600, never over an existing file) as the
// base64 text of libsodium's 64-byte secret key, the public half to `secretPath` + ".pub". Returns
// the 44-character public text, the value of KOL_UPDATE_FEED_KEY.
std::string newKeyPair(const std::string& secretPath);
// The public text of a secret key file (checked: the file holds a whole, consistent key).
std::string publicKeyOf(const std::string& secretPath);
// The 32 key bytes of a 44-character public text.
std::vector<unsigned char> decodePublicKey(const std::string& text);

// --- Signatures ---------------------------------------------------------------------------------
// The base64 text of the detached signature of `body` with the key in `secretPath`.
std::string sign(const std::string& body, const std::string& secretPath);
// True when `signatureText` (standard base64 of 64 bytes, nothing else) verifies over `body`.
bool verify(const std::string& body, const std::string& signatureText, const std::vector<unsigned char>& publicKey);

// --- Versions and dates -------------------------------------------------------------------------
// Digits separated by dots, each with an optional "+", then an optional "-" and any suffix; blanks
// and tabs around it are allowed (the client's reading).
bool isVersion(const std::string& text);
// An internet date-time with whole seconds and a zone ("2025-01-31T10:00:00Z", "…+01:00").
bool isFeedDate(const std::string& text);
// Now, in that form, in UTC.
std::string nowText();
// Text that begins with "https://" and names a host.
bool isHttpsAddress(const std::string& text);

// --- Archives -----------------------------------------------------------------------------------
struct ArchiveFacts {
    std::string version;  // from kolvenmark-release.json of the archive's one folder
    std::string sha256;   // 64 lower-case hexadecimal digits of the whole file
};
// Reads the archive's listing (nothing is extracted) for its one top folder and the version of its
// kolvenmark-release.json, and digests the file.
ArchiveFacts readArchive(const std::string& path);

// --- The feed -----------------------------------------------------------------------------------
struct NewRelease {
    std::string version;
    std::string publishedAt;
    std::string url;         // the release's web page
    std::string archiveURL;
    std::string archiveSHA256;
    std::optional<std::string> notes;
};

// The feed's document, as the clients decode it: problems with its shape, each a sentence; empty
// when it is a feed they accept.
std::vector<std::string> feedProblems(const nlohmann::json& feed);
// The document with the release added (and the obsolete floor set when given). Refused when the
// version is already listed or the result would not be a feed the clients accept.
nlohmann::json addRelease(nlohmann::json feed, const NewRelease& release, const std::optional<std::string>& obsoleteUpTo);
// The bytes published: two-space indentation, keys sorted, UTF-8, a final line break.
std::string feedBytes(const nlohmann::json& feed);

// --- Files --------------------------------------------------------------------------------------
std::optional<std::string> readFile(const std::string& path, std::size_t limit);
// Written beside the target, synced, then renamed over it.
void replaceFile(const std::string& path, const std::string& data, unsigned mode);
// The feed and its signature as the one file the service reads them from, written at `path` by
// one rename (0644), so that no request finds the document of one feed with the signature of
// another. signedFeedName() is that file's name in the service's folder, "updates.json.signed".
void writeSignedFeed(const std::string& path, const std::string& body, const std::string& signature);
std::string signedFeedName();

} // namespace kol::release
