// The clipboard channel of a session: the answers to the server's messages, and the queued
// messages of the application.

#include "rdp/layer/kolvenmark_rdp_session.h"

#include <algorithm>

namespace kolvenmark_rdp_detail {
namespace {

// Carries clipboard traffic both ways between the RDP server and the application. Server messages
// reach the handlers that installClipboard hangs on the channel context; each handler that needs
// the session finds it through clip->custom and passes the content to a callback or answers by
// itself. The other way, processClipboardEvent turns queued events into client messages. The
// server's monitor-ready must come first: it sets clipboardReady, and until then announced formats
// are only stored and requests are dropped. channelLock covers just the clipboard pointer, not the
// calls made through it.
UINT onMonitorReady(CliprdrClientContext* clip, const CLIPRDR_MONITOR_READY*)
{
    auto* s = static_cast<KolvenmarkRDPSession*>(clip->custom);
    CLIPRDR_GENERAL_CAPABILITY_SET general{};
    general.capabilitySetType = CB_CAPSTYPE_GENERAL;
    // The length counts the whole set with its header: 2 bytes of type, 2 of length, 4 of version
    // and 4 of flags.
    general.capabilitySetLength = 12;
    general.version = CB_CAPS_VERSION_2;
    general.generalFlags = CB_USE_LONG_FORMAT_NAMES | CB_STREAM_FILECLIP_ENABLED | CB_FILECLIP_NO_FILE_PATHS;
    CLIPRDR_CAPABILITIES caps{};
    caps.cCapabilitiesSets = 1;
    caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
    const UINT sent = clip->ClientCapabilities(clip, &caps);
    // On failure clipboardReady stays false, so no format list or request goes out afterwards.
    if (sent != CHANNEL_RC_OK)
        return sent;
    // Must be set before sendFormatList, which sends nothing while it is false. A list announced
    // before the server was ready goes out here.
    s->clipboardReady = true;
    return sendFormatList(s);
}

UINT onServerCapabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
UINT onServerFormatListResponse(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }

UINT onServerFormatList(CliprdrClientContext* clip, const CLIPRDR_FORMAT_LIST* list)
{
    auto* s = static_cast<KolvenmarkRDPSession*>(clip->custom);
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    response.msgType = CB_FORMAT_LIST_RESPONSE;
    response.msgFlags = CB_RESPONSE_OK;
    // The acknowledgement goes out before the application is told, and does not depend on a
    // callback being set.
    const UINT sent = clip->ClientFormatListResponse(clip, &response);
    if (sent != CHANNEL_RC_OK)
        return sent;
    if (s->callbacks.on_server_formats) {
        // Formats past maxFormats are cut off: of 100 offered, the first 64 are reported. An empty
        // list still reaches the callback, with a count of 0.
        const uint32_t count = std::min<uint32_t>(list->numFormats, maxFormats);
        std::vector<uint32_t> ids(count);
        // These are the list's own pointers, not copies, and both arrays end with this handler;
        // the application must copy what it wants to keep.
        std::vector<const char*> names(count);
        for (uint32_t i = 0; i < count; ++i) {
            ids[i] = list->formats[i].formatId;
            names[i] = list->formats[i].formatName;
        }
        s->callbacks.on_server_formats(s->callbacks.user_data, int32_t(count), ids.data(), names.data());
    }
    return CHANNEL_RC_OK;
}

UINT onServerFormatDataRequest(CliprdrClientContext* clip, const CLIPRDR_FORMAT_DATA_REQUEST* request)
{
    auto* s = static_cast<KolvenmarkRDPSession*>(clip->custom);
    // With a callback nothing is sent from here: the application's answer comes later as a
    // kindRespondData event. Without one, a failure is sent at once so that the server is not left
    // waiting.
    if (s->callbacks.on_format_data_request) {
        s->callbacks.on_format_data_request(s->callbacks.user_data, request->requestedFormatId);
        return CHANNEL_RC_OK;
    }
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    response.msgFlags = CB_RESPONSE_FAIL;
    return clip->ClientFormatDataResponse(clip, &response);
}

UINT onServerFormatDataResponse(CliprdrClientContext* clip, const CLIPRDR_FORMAT_DATA_RESPONSE* response)
{
    auto* s = static_cast<KolvenmarkRDPSession*>(clip->custom);
    if (!s->callbacks.on_format_data)
        return CHANNEL_RC_OK;
    // Success needs both the flag and a data pointer; otherwise the callback gets 0, a null
    // pointer and length 0.
    const bool ok = (response->msgFlags & CB_RESPONSE_OK) && response->requestedFormatData;
    // The response carries no format id, so the one saved by the latest kindRequestData is
    // reported with it.
    s->callbacks.on_format_data(s->callbacks.user_data, s->lastRequestedFormat, ok ? 1 : 0,
                                ok ? response->requestedFormatData : nullptr, ok ? response->dataLen : 0);
    return CHANNEL_RC_OK;
}

UINT onServerFileContentsRequest(CliprdrClientContext* clip, const CLIPRDR_FILE_CONTENTS_REQUEST* request)
{
    auto* s = static_cast<KolvenmarkRDPSession*>(clip->custom);
    if (s->callbacks.on_file_request) {
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
        // low 16 give 4294967312.
        const uint64_t offset = (uint64_t(request->nPositionHigh) << 32) | request->nPositionLow;
        s->callbacks.on_file_request(s->callbacks.user_data, request->streamId, request->listIndex,
                                     request->dwFlags, offset, request->cbRequested);
        return CHANNEL_RC_OK;
    }
    CLIPRDR_FILE_CONTENTS_RESPONSE response{};
    response.msgType = CB_FILECONTENTS_RESPONSE;
    response.msgFlags = CB_RESPONSE_FAIL;
    // The stream id is echoed so that the server can match the refusal to its request.
    response.streamId = request->streamId;
    return clip->ClientFileContentsResponse(clip, &response);
}

UINT onServerFileContentsResponse(CliprdrClientContext* clip, const CLIPRDR_FILE_CONTENTS_RESPONSE* response)
{
    auto* s = static_cast<KolvenmarkRDPSession*>(clip->custom);
    if (!s->callbacks.on_file_response)
        return CHANNEL_RC_OK;
    // Here the flag alone decides, unlike format data: a success may arrive without bytes.
    const bool ok = (response->msgFlags & CB_RESPONSE_OK) != 0;
    s->callbacks.on_file_response(s->callbacks.user_data, response->streamId, ok ? 1 : 0,
                                  ok ? response->requestedData : nullptr, ok ? response->cbRequested : 0);
    return CHANNEL_RC_OK;
}

} // namespace

// Sends the list last stored in announced. Without a channel or before monitor-ready it reports
// success and sends nothing; the list stays stored for onMonitorReady.
UINT sendFormatList(KolvenmarkRDPSession* s)
{
    CliprdrClientContext* clip;
    {
        // Held just long enough to copy the pointer, so the lock is not kept during the channel
        // call.
        std::lock_guard guard(s->channelLock);
        clip = s->clipboard;
    }
    if (!clip || !clip->ClientFormatList || !s->clipboardReady)
        return CHANNEL_RC_OK;
    const uint32_t count = std::min<uint32_t>(uint32_t(s->announced.ids.size()), maxFormats);
    std::vector<CLIPRDR_FORMAT> formats(count);
    for (uint32_t i = 0; i < count; ++i) {
        formats[i].formatId = s->announced.ids[i];
        // The names are borrowed from announced, which must not change until the call below
        // returns. ids, names and hasName run in parallel and need the same length.
        formats[i].formatName = s->announced.hasName[i] ? const_cast<char*>(s->announced.names[i].c_str()) : nullptr;
    }
    CLIPRDR_FORMAT_LIST list{};
    list.msgType = CB_FORMAT_LIST;
    list.numFormats = count;
    // An empty announcement is still sent, as a list of zero formats.
    list.formats = count ? formats.data() : nullptr;
    return clip->ClientFormatList(clip, &list);
}

void installClipboard(KolvenmarkRDPSession* s, CliprdrClientContext* clip)
{
    clip->custom = s;
    clip->MonitorReady = onMonitorReady;
    clip->ServerCapabilities = onServerCapabilities;
    clip->ServerFormatList = onServerFormatList;
    clip->ServerFormatListResponse = onServerFormatListResponse;
    clip->ServerFormatDataRequest = onServerFormatDataRequest;
    clip->ServerFormatDataResponse = onServerFormatDataResponse;
    clip->ServerFileContentsRequest = onServerFileContentsRequest;
    clip->ServerFileContentsResponse = onServerFileContentsResponse;
    // The pointer is published last, so whoever reads it under the lock finds the handlers and
    // custom already filled in.
    std::lock_guard guard(s->channelLock);
    s->clipboard = clip;
}

// Runs one queued event; the meaning of a, b and c depends on its kind. The event is used up, as
// an announcement's vectors are moved out of it. Kinds that are not clipboard messages are
// ignored.
void processClipboardEvent(KolvenmarkRDPSession* s, QueuedEvent& e)
{
    switch (e.kind) {
    case kindAnnounce:
        s->announced.ids = std::move(e.ids);
        s->announced.names = std::move(e.names);
        s->announced.hasName = std::move(e.hasName);
        sendFormatList(s);
        break;
    case kindRequestData: {
        CliprdrClientContext* clip;
        {
            std::lock_guard guard(s->channelLock);
            clip = s->clipboard;
        }
        if (!clip || !clip->ClientFormatDataRequest || !s->clipboardReady)
            break;
        // Saved before the request goes out, so that even an immediate answer finds the right id.
        s->lastRequestedFormat = e.a;
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.msgType = CB_FORMAT_DATA_REQUEST;
        request.requestedFormatId = e.a;
        clip->ClientFormatDataRequest(clip, &request);
        break;
    }
    case kindRespondData: {
        CliprdrClientContext* clip;
        {
            std::lock_guard guard(s->channelLock);
            clip = s->clipboard;
        }
        if (!clip || !clip->ClientFormatDataResponse)
            break;
        // b is the application's success flag. Success without data becomes a failure, while
        // present but empty data stays a success of length 0.
        const bool ok = e.b && e.hasData;
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.msgType = CB_FORMAT_DATA_RESPONSE;
        response.msgFlags = ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
        response.dataLen = ok ? uint32_t(e.data.size()) : 0;
        response.requestedFormatData = ok ? e.data.data() : nullptr;
        clip->ClientFormatDataResponse(clip, &response);
        break;
    }
    case kindRequestFile: {
        CliprdrClientContext* clip;
        {
            std::lock_guard guard(s->channelLock);
            clip = s->clipboard;
        }
        if (!clip || !clip->ClientFileContentsRequest || !s->clipboardReady)
            break;
        CLIPRDR_FILE_CONTENTS_REQUEST request{};
        request.msgType = CB_FILECONTENTS_REQUEST;
        request.streamId = e.a;
        request.listIndex = e.b;
        request.dwFlags = e.c;
        // Splits the offset into the two halves of the message: 4294967312 becomes low 16 and high
        // 1.
        request.nPositionLow = uint32_t(e.offset & 0xFFFFFFFFu);
        request.nPositionHigh = uint32_t(e.offset >> 32);
        request.cbRequested = e.length;
        request.haveClipDataId = FALSE;
        clip->ClientFileContentsRequest(clip, &request);
        break;
    }
    case kindRespondFile: {
        CliprdrClientContext* clip;
        {
            std::lock_guard guard(s->channelLock);
            clip = s->clipboard;
        }
        if (!clip || !clip->ClientFileContentsResponse)
            break;
        // A success without bytes stays a success with no bytes.
        CLIPRDR_FILE_CONTENTS_RESPONSE response{};
        response.msgType = CB_FILECONTENTS_RESPONSE;
        response.msgFlags = e.b ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
        response.streamId = e.a;
        response.cbRequested = e.hasData ? uint32_t(e.data.size()) : 0;
        // The 4 extra bytes are the stream id ahead of the content: 100 bytes of file give 104,
        // and no data gives 4.
        response.dataLen = 4 + response.cbRequested;
        response.requestedData = e.hasData ? e.data.data() : nullptr;
        clip->ClientFileContentsResponse(clip, &response);
        break;
    }
    default:
        break;
    }
}

} // namespace kolvenmark_rdp_detail
