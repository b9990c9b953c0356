// Team row tags come back from the sidebar's selection and from its drag and drop: parsing any
// text must give nothing or a kind that its tag writer turns back into a tag of the same kind, and
// the router's choices must follow the parsed kind.
#include "team/TeamSidebarRouting.h"
#include "team/TeamTag.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<TeamTag::Kind> kind = TeamTag::parse(text);
    const TeamSidebarRouting::SelectChoice choice = TeamSidebarRouting::select(text);
    const auto connect = TeamSidebarRouting::activate(text);
    if (!kind) {
        if (choice != TeamSidebarRouting::SelectChoice{} || connect)
            std::abort();
        return 0;
    }
    const QString folder = TeamSidebarRouting::folderOf(*kind);
    if (folder.contains(QLatin1Char(':')) || !text.startsWith(QLatin1String("team:")))
        std::abort();
    QString written;
    if (std::holds_alternative<TeamTag::Folder>(*kind)) {
        written = TeamSidebarRouting::folderTag(folder);
        if (choice.kind != TeamSidebarRouting::SelectChoice::Kind::refreshAndOpen || choice.folder != folder || connect)
            std::abort();
    } else if (const auto* sub = std::get_if<TeamTag::Subfolder>(&*kind)) {
        written = TeamSidebarRouting::subfolderTag(folder, sub->path);
        if (choice.kind != TeamSidebarRouting::SelectChoice::Kind::refresh || connect)
            std::abort();
    } else {
        const auto& session = std::get<TeamTag::SharedSession>(*kind);
        written = TeamSidebarRouting::sessionTag(folder, session.id);
        if (choice.kind != TeamSidebarRouting::SelectChoice::Kind::nothing || !connect || !(*connect == session))
            std::abort();
    }
    if (TeamTag::parse(written) != kind)
        std::abort();
    return 0;
}
