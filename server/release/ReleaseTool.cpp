/*
 * Keeps the maker's signing key, reads release archives, and builds and signs the JSON of the
 * update feed. Key text is loaded through SecretKey, which checks it before sign() or
 * publicKeyOf() uses it. readArchive() takes a version and a digest from an archive; addRelease()
 * appends an entry to a feed in which feedProblems() finds nothing wrong, and feedBytes() fixes
 * the exact bytes that are signed and written. Plain files are read through readChunks() and
 * written through writeAll(). Refusals are thrown as ToolError with a French message, while
 * verify() and feedProblems() answer by their result.
 */
#include "ReleaseTool.h"

#include "updates/SignedFeed.h"

#include "VersionText.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::release {
namespace {

using Json = nlohmann::json;

void initSodium()
{
    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure and each entry point may call this again.
    if (sodium_init() < 0)
        throw ToolError("libsodium ne s'initialise pas.");
}

std::string systemText(int code) { return std::strerror(code); }

std::string toBase64(const unsigned char* data, std::size_t size)
{
    // The encoded length counts the closing NUL: 32 bytes need 44 characters, so 45 are reserved
    // and the resize below brings the text back to 44.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Exactly `size` bytes from standard base64 with padding: nothing skipped, the whole text used,
// and the one canonical spelling of those bytes.
std::optional<std::vector<unsigned char>> fromBase64(const std::string& text, std::size_t size)
{
    // Sized to the expected length, so a text that decodes to more bytes makes the decoder fail,
    // and one that decodes to fewer is caught by the comparison of `length`.
    std::vector<unsigned char> bytes(size);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0
        || length != size || end != text.data() + text.size() || toBase64(bytes.data(), size) != text)
        return std::nullopt;
    return bytes;
}

std::string trimmed(std::string text)
{
    // A fixed set rather than isspace(), so the result does not depend on the locale. It covers
    // the newline that newKeyPair() puts at the end of both key files.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t begin = 0;
    while (begin < text.size() && blank(text[begin]))
        ++begin;
    return text.substr(begin);
}

// The secret key of a key file, in memory wiped when it goes.
struct SecretKey {
    // The 32-byte seed followed by the 32-byte public key, libsodium's layout for an Ed25519
    // secret key.
    unsigned char bytes[crypto_sign_SECRETKEYBYTES] = {};
    explicit SecretKey(const std::string& path)
    {
        initSodium();
        // A key file holds 88 base64 characters and a newline, so 4096 leaves ample room while a
        // wrong path to a large file is refused early.
        auto text = readFile(path, 4096);
        if (!text)
            throw ToolError("Clé privée introuvable : " + path);
        std::string content = trimmed(*text);
        sodium_memzero(text->data(), text->size());
        const auto decoded = fromBase64(content, sizeof bytes);
        sodium_memzero(content.data(), content.size());
        if (!decoded)
            throw ToolError("Le fichier " + path + " ne contient pas une clé privée de flux.");
        std::memcpy(bytes, decoded->data(), sizeof bytes);
        auto copy = *decoded;
        sodium_memzero(copy.data(), copy.size());
        // Its public half is stored in its second half; it must be the one the seed makes.
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char seed[crypto_sign_SEEDBYTES];
        unsigned char again[crypto_sign_SECRETKEYBYTES];
        // The seed alone determines the pair. Making it again and comparing all 64 bytes catches a
        // file whose halves do not belong together, which would otherwise give signatures that its
        // public key does not verify.
        crypto_sign_ed25519_sk_to_seed(seed, bytes);
        crypto_sign_seed_keypair(pk, again, seed);
        // The comparison takes the same time wherever the first difference lies, as is usual for
        // secret bytes.
        const bool same = sodium_memcmp(again, bytes, sizeof bytes) == 0;
        sodium_memzero(seed, sizeof seed);
        sodium_memzero(again, sizeof again);
        if (!same)
            throw ToolError("Le fichier " + path + " ne contient pas une clé privée de flux.");
    }
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
    // Not copyable, so that there is a single array for the destructor to wipe.
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    std::string publicText() const
    {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_ed25519_sk_to_pk(pk, bytes);
        return toBase64(pk, sizeof pk);
    }
};

void writeAll(int fd, const std::string& data, const std::string& path)
{
    // write() may take only part of the data, so the loop goes on from `done`; an empty text
    // writes nothing and succeeds.
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk instead of with a
        // stale code; it also ends the loop, which would otherwise spin without progress.
        if (n <= 0)
            throw ToolError("Écriture impossible de " + path + " : " + systemText(n < 0 ? errno : ENOSPC));
        done += std::size_t(n);
    }
}

std::string folderOf(const std::string& path)
{
    // "a/b/key" gives "a/b", "/key" gives "/", and "key" gives "." for the current folder.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void syncFolder(const std::string& path)
{
    // A new or renamed entry lives in its folder, so syncing the file alone does not make its name
    // last through a power cut. This is best effort: the file is already in place, and a folder
    // that cannot be opened or synced raises no error.
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// --- Archives ---------------------------------------------------------------------------------------

constexpr std::size_t factsLimit = 64 * 1024;
// Looked for directly inside the archive's one top folder; a file of this name any deeper is
// ignored by readArchive().
constexpr char factsName[] = "kolvenmark-release.json";

// Each 1 MiB of the file in turn; false when the file does not exist.
bool readChunks(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& chunk)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is answered with false, so that callers can word that case
        // themselves; a refused permission, for instance, throws.
        if (errno == ENOENT)
            return false;
        throw ToolError("Lecture impossible de " + path + " : " + systemText(errno));
    }
    // On the heap, since 1 MiB is a lot for a stack. A read may return less than that, so callers
    // must not count on the size of a chunk.
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept before close(), which may change errno.
            const int code = errno;
            ::close(fd);
            throw ToolError("Lecture impossible de " + path + " : " + systemText(code));
        }
        if (n == 0)
            break;
        // The callback may throw, as readFile() does past its limit; the descriptor has no owner
        // object, so it is closed here before the exception goes on.
        try {
            chunk(buffer.data(), std::size_t(n));
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd);
    return true;
}

std::string sha256Hex(const std::string& path)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // Hashed chunk by chunk, so an archive of any size needs only the one buffer.
    if (!readChunks(path, [&state](const unsigned char* data, std::size_t size) { crypto_hash_sha256_update(&state, data, size); }))
        throw ToolError("Archive introuvable : " + path);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // 32 bytes make 64 digits plus the NUL that sodium_bin2hex() writes; pop_back() then drops
    // that NUL from the 65 characters.
    std::string hex(sizeof digest * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
    hex.pop_back();
    return hex;
}

// --- The feed's shape, as the clients decode it -------------------------------------------------------

void checkText(const Json& object, const char* key, bool required, const std::string& where,
               std::vector<std::string>& problems)
{
    const auto it = object.find(key);
    // An explicit null counts as absent: it is accepted for an optional key and reported as
    // missing for a required one.
    if (it == object.end() || it->is_null()) {
        if (required)
            problems.push_back(where + " : « " + key + " » manque.");
    } else if (!it->is_string()) {
        problems.push_back(where + " : « " + key + " » n'est pas un texte.");
    }
}

} // namespace

// --- Files --------------------------------------------------------------------------------------------

std::optional<std::string> readFile(const std::string& path, std::size_t limit)
{
    std::string data;
    // An empty file is found but gives no chunk, so the result is an empty string and not nullopt,
    // which means that there is no file.
    const bool found = readChunks(path, [&](const unsigned char* chunk, std::size_t size) {
        data.append(reinterpret_cast<const char*>(chunk), size);
        // Checked after each chunk rather than at the end, so a huge file is given up after at
        // most about 1 MiB beyond the limit. Exactly `limit` bytes are still accepted.
        if (data.size() > limit)
            throw ToolError("Le fichier " + path + " est trop grand.");
    });
    if (!found)
        return std::nullopt;
    return data;
}

void replaceFile(const std::string& path, const std::string& data, unsigned mode)
{
    // Beside the target, because rename() works only within one file system. The process number
    // keeps two runs of the tool from sharing a temporary file.
    const std::string temporary = path + ".part-" + std::to_string(::getpid());
    // O_EXCL refuses a name that is already there, so the unlink() calls below can only remove a
    // file that this call made.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ToolError("Écriture impossible de " + temporary + " : " + systemText(errno));
    try {
        writeAll(fd, data, temporary);
        // fchmod() sets the exact mode, which the umask would narrow if it were given to open().
        // The sync comes before the rename; otherwise a power cut could leave the final name on
        // incomplete content.
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
            throw ToolError("Écriture impossible de " + temporary + " : " + systemText(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    // The rename swaps the name in one step: a reader opening `path` gets the whole old file or
    // the whole new one, and a failure leaves the old one as it was.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw ToolError("Écriture impossible de " + path + " : " + systemText(code));
    }
    syncFolder(path);
}

void writeSignedFeed(const std::string& path, const std::string& body, const std::string& signature)
{
    // `body` must be the very bytes that `signature` was made over, since verify() works on bytes
    // and not on the JSON's meaning. Mode 0644 lets other accounts read the feed.
    replaceFile(path, relay::SignedFeed::join(signature, body), 0644);
}

std::string signedFeedName()
{
    return relay::SignedFeed::fileName;
}

// --- Keys ---------------------------------------------------------------------------------------------

std::string newKeyPair(const std::string& secretPath)
{
    initSodium();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string text = toBase64(sk, sizeof sk) + "\n";
    // From here `text` holds the secret, and each failure below wipes it before throwing.
    sodium_memzero(sk, sizeof sk);
    // The key's folder is made (private) when missing, as for a first key in a new place.
    const std::string folder = secretPath.find('/') == std::string::npos ? std::string()
                                                                          : secretPath.substr(0, secretPath.rfind('/'));
    if (!folder.empty()) {
        std::error_code failed;
        // An existing folder keeps its permissions; only one made here is set to 0700, and when
        // several levels are created, only the last.
        if (!std::filesystem::is_directory(folder, failed)) {
            std::filesystem::create_directories(folder, failed);
            if (failed) {
                sodium_memzero(text.data(), text.size());
                throw ToolError("Création impossible du dossier " + folder + " : " + failed.message());
            }
            ::chmod(folder.c_str(), 0700);
        }
    }
    // Never over an existing key: losing the maker's key ends every installed copy's updates.
    const int fd = ::open(secretPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Kept before the wipe, so that the test for EEXIST and the message both see the code that
        // open() left.
        const int code = errno;
        sodium_memzero(text.data(), text.size());
        if (code == EEXIST)
            throw ToolError("Le fichier " + secretPath + " existe déjà : une clé n'est jamais remplacée.");
        throw ToolError("Écriture impossible de " + secretPath + " : " + systemText(code));
    }
    try {
        writeAll(fd, text, secretPath);
        if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)
            throw ToolError("Écriture impossible de " + secretPath + " : " + systemText(errno));
    } catch (...) {
        // The half-written key is removed as well: left behind, it would make the next attempt
        // stop on EEXIST. O_EXCL above ensures that the file removed is the one made here.
        sodium_memzero(text.data(), text.size());
        ::close(fd);
        ::unlink(secretPath.c_str());
        throw;
    }
    sodium_memzero(text.data(), text.size());
    ::close(fd);
    syncFolder(secretPath);
    const std::string publicText = toBase64(pk, sizeof pk);
    // Written only once the secret key is on disk. Unlike the secret, an older ".pub" at this path
    // is replaced, as it is of no use without its secret half.
    replaceFile(secretPath + ".pub", publicText + "\n", 0644);
    return publicText;
}

std::string publicKeyOf(const std::string& secretPath)
{
    return SecretKey(secretPath).publicText();
}

std::vector<unsigned char> decodePublicKey(const std::string& text)
{
    initSodium();
    // Trimmed first, so the content of a ".pub" file can be passed with its final newline.
    const auto key = fromBase64(trimmed(text), crypto_sign_PUBLICKEYBYTES);
    if (!key)
        throw ToolError("La clé publique doit être 44 caractères base64 (32 octets).");
    return *key;
}

// --- Signatures ---------------------------------------------------------------------------------------

std::string sign(const std::string& body, const std::string& secretPath)
{
    const SecretKey key(secretPath);
    unsigned char signature[crypto_sign_BYTES];
    // Detached, so the result is the 64-byte signature alone, 88 characters in base64, and the
    // body stays as it is. The length pointer may be null because that size is fixed.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), key.bytes);
    return toBase64(signature, sizeof signature);
}

bool verify(const std::string& body, const std::string& signatureText, const std::vector<unsigned char>& publicKey)
{
    initSodium();
    // The text is not trimmed here: a signature followed by a newline is not canonical base64 and
    // gives false, like any other malformed one.
    const auto signature = fromBase64(signatureText, crypto_sign_BYTES);
    // The key's size is tested before its data is used, because libsodium reads 32 bytes from the
    // pointer without knowing the vector's length.
    return signature && publicKey.size() == crypto_sign_PUBLICKEYBYTES
        && crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                       publicKey.data())
        == 0;
}

// --- Versions and dates -------------------------------------------------------------------------------

bool isVersion(const std::string& text)
{
    // "1.+2-beta" is a version; "1..2" and "-beta" are not.
    return server::isVersion(text);
}

bool isFeedDate(const std::string& text)
{
    static const std::regex form(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-](\d{2}):(\d{2}))$)");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return false;
    // The pattern limits each group to two or four digits, so stoi() can neither fail nor
    // overflow.
    const auto n = [&m](int i) { return std::stoi(m[i].str()); };
    // With "Z", groups 8 and 9 are unmatched and empty, and stoi() would throw on them; the test
    // on m[8] must therefore come first. "+02:00" passes and "+24:00" does not.
    const bool zoneOK = !m[8].matched || (n(8) < 24 && n(9) < 60);
    return n(2) >= 1 && n(2) <= 12 && n(3) >= 1 && n(3) <= 31 && n(4) < 24 && n(5) < 60 && n(6) < 60 && zoneOK;
}

std::string nowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    // In UTC with a literal Z, a form that isFeedDate() accepts.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool isHttpsAddress(const std::string& text)
{
    static const std::regex form(R"(^https://[^/?#\s@]+(/[^\s]*)?$)");
    return std::regex_match(text, form);
}

// --- Archives -----------------------------------------------------------------------------------------

ArchiveFacts readArchive(const std::string& path)
{
    // Frees the handle on every way out, including the many throws below.
    struct Reader {
        archive* handle = archive_read_new();
        ~Reader() { archive_read_free(handle); }
    } reader;
    // Only these formats and compressions are enabled; libarchive recognises them from the
    // content, so the file's extension plays no part.
    archive_read_support_format_tar(reader.handle);
    archive_read_support_format_gnutar(reader.handle);
    archive_read_support_format_zip(reader.handle);
    archive_read_support_filter_gzip(reader.handle);
    archive_read_support_filter_xz(reader.handle);
    archive_read_support_filter_zstd(reader.handle);
    const auto failure = [&]() {
        const char* text = archive_error_string(reader.handle);
        return ToolError("Archive illisible : " + path + (text ? std::string(" : ") + text : std::string()));
    };
    if (archive_read_open_filename(reader.handle, path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw failure();
    std::set<std::string> tops;
    std::optional<std::string> facts;
    archive_entry* entry = nullptr;
    for (;;) {
        const int result = archive_read_next_header(reader.handle, &entry);
        if (result == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN means that the entry is still usable, so it is accepted; any other result
        // ends the reading.
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            throw failure();
        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // Archivers spell the same entry differently: "./kolvenmark-1.2/" becomes
        // "kolvenmark-1.2", so that one folder is not counted as two. The entry "./" itself
        // becomes empty and is skipped.
        while (name.rfind("./", 0) == 0)
            name.erase(0, 2);
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        if (name.empty() || name == ".")
            continue;
        const auto slash = name.find('/');
        // With no slash, `slash` is npos and the whole name is the top. An absolute name such as
        // "/a/b" gives an empty top, which is refused after the loop like a file at the top.
        const std::string top = name.substr(0, slash);
        // The folder that macOS adds to zip archives for its own metadata; counting it would make
        // a second top folder.
        if (top == "__MACOSX")
            continue;
        tops.insert(top);
        if (slash == std::string::npos && archive_entry_filetype(entry) != AE_IFDIR)
            tops.insert("");  // a file at the top: never a release
        // Must be a regular file, so a link of that name is not followed. When the name occurs
        // twice the first one counts, and the data of skipped entries is passed over by the next
        // header read.
        if (name != top + "/" + factsName || archive_entry_filetype(entry) != AE_IFREG || facts)
            continue;
        std::string data;
        char buffer[8192];
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.handle, buffer, sizeof buffer);
            if (n < 0)
                throw failure();
            if (n == 0)
                break;
            data.append(buffer, std::size_t(n));
            // Counted on the unpacked bytes as they arrive, so a small archive that expands
            // enormously is stopped soon after 64 KiB.
            if (data.size() > factsLimit)
                throw ToolError("kolvenmark-release.json de l'archive est trop grand.");
        }
        facts = data;
    }
    // Decided only after the last entry, since a second top folder may come at the very end.
    if (tops.size() != 1 || tops.count(""))
        throw ToolError("L'archive doit contenir exactement un dossier, kolvenmark-<version>/.");
    if (!facts)
        throw ToolError("L'archive ne contient pas " + *tops.begin() + "/" + factsName + " : ce n'est pas une archive de scripts/release.");
    Json parsed;
    try {
        parsed = Json::parse(*facts);
    } catch (const Json::exception&) {
        throw ToolError(std::string(factsName) + " de l'archive n'est pas du JSON.");
    }
    if (!parsed.is_object() || !parsed.contains("version") || !parsed["version"].is_string()
        || !isVersion(parsed["version"].get<std::string>()))
        throw ToolError(std::string(factsName) + " de l'archive ne donne pas de version.");
    // The digest is of the archive file as it stands, still compressed, and takes a second pass
    // over it; the file must not change between the two.
    return {parsed["version"].get<std::string>(), sha256Hex(path)};
}

// --- The feed -----------------------------------------------------------------------------------------

std::vector<std::string> feedProblems(const Json& feed)
{
    std::vector<std::string> problems;
    // Returned at once, as the lookups below make sense only on an object. Other problems are
    // collected so that one call reports them all.
    if (!feed.is_object())
        return {"Le flux n'est pas un objet JSON."};
    const auto releases = feed.find("releases");
    if (releases == feed.end() || !releases->is_array())
        problems.push_back("« releases » manque ou n'est pas une liste.");
    // Checked before the early return below, so a feed without a list of releases still has this
    // problem reported too.
    checkText(feed, "obsoleteUpTo", false, "Le flux", problems);
    if (releases == feed.end() || !releases->is_array())
        return problems;
    std::size_t index = 0;
    for (const Json& release : *releases) {
        // Counted from 1 for the reader of the message: the entry at index 0 is "Version n° 1".
        const std::string where = "Version n° " + std::to_string(++index);
        if (!release.is_object()) {
            problems.push_back(where + " : ce n'est pas un objet.");
            continue;
        }
        for (const char* key : {"version", "publishedAt", "url"})
            checkText(release, key, true, where, problems);
        for (const char* key : {"sha256", "notes", "archiveURL", "archiveSHA256"})
            checkText(release, key, false, where, problems);
        // Gives nothing for a missing or non-text value, which checkText() has already reported,
        // so the form checks below do not report it again.
        const auto text = [&release](const char* key) -> std::optional<std::string> {
            const auto it = release.find(key);
            return it != release.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
        };
        if (const auto date = text("publishedAt"); date && !isFeedDate(*date))
            problems.push_back(where + " : « publishedAt » n'a pas la forme 2025-01-31T10:00:00Z.");
        // Looser than isHttpsAddress(), which addRelease() applies to new entries: here a listed
        // address need only be non-empty and without blanks.
        for (const char* key : {"url", "archiveURL"})
            if (const auto url = text(key); url && (url->empty() || url->find_first_of(" \t\r\n") != std::string::npos))
                problems.push_back(where + " : « " + key + " » n'est pas une adresse.");
    }
    return problems;
}

Json addRelease(Json feed, const NewRelease& release, const std::optional<std::string>& obsoleteUpTo)
{
    // A null feed stands for none yet, so the first release starts an empty list. `feed` is a
    // copy, so a refusal below leaves the caller's value untouched.
    if (feed.is_null())
        feed = Json {{"releases", Json::array()}};
    // Must come before the loop over the releases, which relies on the list being an array and on
    // each "version" being text; value() would throw a JSON exception on another type.
    if (const auto problems = feedProblems(feed); !problems.empty())
        throw ToolError("Le flux existant n'est pas lisible par Kolvenmark : " + problems.front());
    if (!isVersion(release.version))
        throw ToolError("« " + release.version + " » n'est pas une version.");
    for (const Json& listed : feed["releases"])
        if (listed.is_object() && listed.value("version", std::string()) == release.version)
            throw ToolError("La version " + release.version + " est déjà dans le flux.");
    if (!isFeedDate(release.publishedAt))
        throw ToolError("La date « " + release.publishedAt + " » n'a pas la forme 2025-01-31T10:00:00Z.");
    if (!isHttpsAddress(release.url))
        throw ToolError("La page de la version doit être une adresse https : « " + release.url + " ».");
    if (!isHttpsAddress(release.archiveURL))
        throw ToolError("L'adresse de l'archive doit être une adresse https : « " + release.archiveURL + " ».");
    if (obsoleteUpTo && !isVersion(*obsoleteUpTo))
        throw ToolError("« " + *obsoleteUpTo + " » n'est pas une version.");

    // The optional keys are added only when given, so absent notes leave no null in the feed.
    Json entry = {{"version", release.version},
                  {"publishedAt", release.publishedAt},
                  {"url", release.url},
                  {"archiveURL", release.archiveURL},
                  {"archiveSHA256", release.archiveSHA256}};
    if (release.notes)
        entry["notes"] = *release.notes;
    feed["releases"].push_back(entry);
    // Without a new value, the limit already in the feed stays.
    if (obsoleteUpTo)
        feed["obsoleteUpTo"] = *obsoleteUpTo;
    // Measured on the finished feed in its written form, indentation and final newline included,
    // so the size compared is that of the JSON body that gets signed.
    if (feedBytes(feed).size() > maximumFeedSize)
        throw ToolError("Le flux dépasserait " + std::to_string(maximumFeedSize) + " octets, la taille que Kolvenmark accepte.");
    return feed;
}

std::string feedBytes(const Json& feed)
{
    try {
        // dump() throws on text that is not valid UTF-8, for example notes typed in another
        // encoding. Signing and writing must both use this one result, since other spacing would
        // give other bytes and another signature.
        return feed.dump(2) + "\n";
    } catch (const Json::exception&) {
        throw ToolError("Le flux contient un texte qui n'est pas de l'UTF-8.");
    }
}

} // namespace kol::release
