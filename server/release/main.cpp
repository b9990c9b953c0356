// kolvenmark-release: the maker's tool for publishing a release.
//
//   kolvenmark-release keys new --key FILE
//   kolvenmark-release feed add --key FILE --feed FILE --archive FILE --url PAGE --archive-url URL
//                               [--notes TEXT] [--obsolete-up-to VERSION] [--published-at DATE]
//   kolvenmark-release feed verify --feed FILE --public-key TEXT
//   kolvenmark-release feed publish --feed FILE --to FOLDER
//
// A feed is two files: FILE, the document the service sends as it stands, and FILE.sig, the base64
// Ed25519 signature of exactly those bytes that it sends in "X-Kolvenmark-Signature"; and both as
// one, FILE.signed, which the service reads when it is there (publish writes it into the
// service's folder by one rename).
#include "ReleaseTool.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

using namespace kol::release;

namespace {

constexpr char usage[] =
    "Utilisation :\n"
    "  kolvenmark-release keys new --key FICHIER\n"
    "      crée la paire de clés du flux ; la clé privée dans FICHIER (0600), la publique dans\n"
    "      FICHIER.pub ; affiche la clé publique, la valeur de KOL_UPDATE_FEED_KEY.\n"
    "  kolvenmark-release feed add --key FICHIER --feed FLUX --archive ARCHIVE --url PAGE\n"
    "                              --archive-url ADRESSE [--notes TEXTE] [--obsolete-up-to VERSION]\n"
    "                              [--published-at 2025-01-31T10:00:00Z]\n"
    "      ajoute au flux la version de l'archive (lue dans son kolvenmark-release.json, avec son\n"
    "      SHA-256) et signe le flux : FLUX et FLUX.sig.\n"
    "  kolvenmark-release feed verify --feed FLUX --public-key CLÉ\n"
    "      vérifie la signature, la taille et la forme du flux.\n"
    "  kolvenmark-release feed publish --feed FLUX --to DOSSIER\n"
    "      publie le flux et sa signature dans DOSSIER (celui du service) en un seul fichier,\n"
    "      updates.json.signed, remplacé d'un coup : aucune requête ne lit un flux avec la\n"
    "      signature d'un autre.\n";

// "--name value" pairs; anything else is an error.
std::map<std::string, std::string> options(int argc, char** argv, int first)
{
    std::map<std::string, std::string> values;
    for (int i = first; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name.rfind("--", 0) != 0 || i + 1 >= argc)
            throw ToolError("Argument inattendu : " + name);
        if (!values.emplace(name.substr(2), argv[i + 1]).second)
            throw ToolError("Option donnée deux fois : " + name);
    }
    return values;
}

std::string take(std::map<std::string, std::string>& values, const std::string& name)
{
    const auto it = values.find(name);
    if (it == values.end())
        throw ToolError("Option manquante : --" + name);
    std::string value = it->second;
    values.erase(it);
    return value;
}

std::optional<std::string> takeOptional(std::map<std::string, std::string>& values, const std::string& name)
{
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    std::string value = it->second;
    values.erase(it);
    return value;
}

void noneLeft(const std::map<std::string, std::string>& values)
{
    if (!values.empty())
        throw ToolError("Option inconnue : --" + values.begin()->first);
}

// The feed and its signature as stored; absent when neither exists yet.
struct StoredFeed {
    std::string body;
    std::string signature;
};

std::optional<StoredFeed> readFeed(const std::string& path)
{
    const auto body = readFile(path, maximumFeedSize);
    const auto signature = readFile(path + ".sig", 1024);
    if (!body && !signature)
        return std::nullopt;
    if (!body)
        throw ToolError("Le flux " + path + " manque alors que sa signature existe.");
    if (!signature)
        throw ToolError("La signature " + path + ".sig manque.");
    std::string text = *signature;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return StoredFeed {*body, text};
}

int keysNew(std::map<std::string, std::string> values)
{
    const std::string key = take(values, "key");
    noneLeft(values);
    std::cout << newKeyPair(key) << std::endl;
    std::cerr << "Clé privée : " << key << " (gardez-la hors du serveur). Clé publique : " << key << ".pub" << std::endl;
    return 0;
}

int feedAdd(std::map<std::string, std::string> values)
{
    const std::string key = take(values, "key");
    const std::string feedPath = take(values, "feed");
    const std::string archive = take(values, "archive");
    NewRelease release;
    release.url = take(values, "url");
    release.archiveURL = take(values, "archive-url");
    release.notes = takeOptional(values, "notes");
    release.publishedAt = takeOptional(values, "published-at").value_or(nowText());
    const auto obsoleteUpTo = takeOptional(values, "obsolete-up-to");
    noneLeft(values);

    // What is published again is first checked to be what this key published: the tool never
    // signs a document someone else changed.
    nlohmann::json feed;
    if (const auto stored = readFeed(feedPath)) {
        if (!verify(stored->body, stored->signature, decodePublicKey(publicKeyOf(key))))
            throw ToolError("Le flux " + feedPath + " ne porte pas une signature valable de cette clé : il n'est pas repris.");
        try {
            feed = nlohmann::json::parse(stored->body);
        } catch (const nlohmann::json::exception&) {
            throw ToolError("Le flux " + feedPath + " n'est pas du JSON.");
        }
    }
    const ArchiveFacts facts = readArchive(archive);
    release.version = facts.version;
    release.archiveSHA256 = facts.sha256;
    const std::string body = feedBytes(addRelease(std::move(feed), release, obsoleteUpTo));
    const std::string signature = sign(body, key);
    // The document first: until its signature follows, clients find the pair unreadable and
    // keep what they had.
    replaceFile(feedPath, body, 0644);
    replaceFile(feedPath + ".sig", signature + "\n", 0644);
    // Both as one, last: a feed written in place in the service's folder is read from here.
    writeSignedFeed(feedPath + ".signed", body, signature);
    std::cout << "version: " << release.version << "\n"
              << "archiveSHA256: " << release.archiveSHA256 << "\n"
              << "feed: " << feedPath << "\n"
              << "signature: " << feedPath << ".sig" << std::endl;
    return 0;
}

int feedVerify(std::map<std::string, std::string> values)
{
    const std::string feedPath = take(values, "feed");
    const auto key = decodePublicKey(take(values, "public-key"));
    noneLeft(values);
    const auto stored = readFeed(feedPath);
    if (!stored)
        throw ToolError("Le flux " + feedPath + " n'existe pas.");
    if (!verify(stored->body, stored->signature, key))
        throw ToolError("Signature refusée : le flux n'a pas été signé par cette clé, ou il a changé depuis.");
    nlohmann::json feed;
    try {
        feed = nlohmann::json::parse(stored->body);
    } catch (const nlohmann::json::exception&) {
        throw ToolError("Le flux n'est pas du JSON.");
    }
    const auto problems = feedProblems(feed);
    for (const std::string& problem : problems)
        std::cerr << problem << "\n";
    if (!problems.empty())
        throw ToolError("Le flux est signé mais Kolvenmark ne le lirait pas.");
    std::cout << "Flux valable : " << feed["releases"].size() << " version(s), " << stored->body.size() << " octets." << std::endl;
    return 0;
}

int feedPublish(std::map<std::string, std::string> values)
{
    const std::string feedPath = take(values, "feed");
    const std::string folder = take(values, "to");
    noneLeft(values);
    const auto stored = readFeed(feedPath);
    if (!stored)
        throw ToolError("Le flux " + feedPath + " n'existe pas.");
    const std::string target = folder + "/" + signedFeedName();
    writeSignedFeed(target, stored->body, stored->signature);
    std::cout << "publié : " << target << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string group = argc > 1 ? argv[1] : "";
        const std::string action = argc > 2 ? argv[2] : "";
        if (group == "keys" && action == "new")
            return keysNew(options(argc, argv, 3));
        if (group == "feed" && action == "add")
            return feedAdd(options(argc, argv, 3));
        if (group == "feed" && action == "verify")
            return feedVerify(options(argc, argv, 3));
        if (group == "feed" && action == "publish")
            return feedPublish(options(argc, argv, 3));
        std::cerr << usage;
        return 2;
    } catch (const ToolError& error) {
        std::cerr << "kolvenmark-release : " << error.what() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "kolvenmark-release : " << error.what() << std::endl;
        return 1;
    }
}
