// The data source manager: one shared library exporting DSM_Entry. It keeps
// the protocol's state table for every application and source, serves the
// identity enumeration from a cache of the installed sources and forwards
// everything else to the source's DS_Entry, also the triplets the table does
// not name, which are the source's to answer.
#include "platform/twaindsm/DsmChooser.h"
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/TwainStates.h"
#include "platform/twaindsm/TwainText.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32,
                                                                      TW_UINT16, TW_UINT16, TW_MEMREF);

namespace {

constexpr const char* kSourcesVariable = "LEAFMINT_TWAIN_SOURCES";
constexpr const char* kSourcesFolder = "twain_sources";
constexpr const char* kSourceExtension = ".ds";

// One device of one source library. Path and product name together identify it, as one library may
// offer several devices.
struct InstalledSource {
    std::string path;
    DSENTRYPROC entry = nullptr;
    TW_IDENTITY identity{};
};

struct OpenedSource {
    InstalledSource* installed = nullptr;
    // The record is created after the source accepted MSG_OPENDS, hence state 4 from the start.
    int state = 4;
    // Kept per source, apart from the application's own condition; DAT_STATUS with this source as
    // destination reads it.
    TW_UINT16 condition = TWCC_SUCCESS;
};

struct Application {
    TW_UINT16 condition = TWCC_SUCCESS;
    // Position in SessionSources() of the next identity to hand out; MSG_GETFIRST sets it back to
    // 0.
    size_t nextIdentity = 0;
    std::map<TW_UINT32, OpenedSource> sources;  // by source Id
};

// Sources stay loaded for the life of the process: a source may have
// registered types with the widget toolkit, which an unload would leave
// dangling.
struct Manager {
    // Recursive because a source or the chooser's event loop may call DSM_Entry again on the same
    // thread while the outer call holds the lock.
    std::recursive_mutex lock;
    std::map<std::string, DSENTRYPROC> libraries;  // by path; none when it did not load
    std::deque<InstalledSource> installed;         // grows without moving what the sessions point at
    std::map<TW_UINT32, Application> applications;  // by application Id
    // Applications and sources draw from this one counter. It starts at 1, which leaves 0 to mean
    // "no Id" in SourceFor and Dispatch.
    TW_UINT32 nextId = 1;
};

Manager& TheManager() {
    static Manager manager;
    return manager;
}

std::string ProductName(const TW_IDENTITY& identity) {
    return TwainText(identity.ProductName, sizeof identity.ProductName);
}

// A non-empty variable wins. Otherwise the address of DSM_Entry leads dladdr to this library's own
// file, and the folder is looked for beside it; failing that, the name is relative to the working
// directory.
fs::path SourcesFolder() {
    if (const char* folder = std::getenv(kSourcesVariable); folder && *folder) return folder;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DSM_Entry), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path() / kSourcesFolder;
    return kSourcesFolder;
}

std::vector<fs::path> SourceFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code, a folder that is absent or can't be opened gives an empty list instead
    // of an exception.
    for (const auto& item : fs::directory_iterator(SourcesFolder(), error))
        if (item.is_regular_file(error) && item.path().extension() == kSourceExtension)
            files.push_back(item.path());
    // Directory order is unspecified. Sorting fixes the enumeration order and with it the default
    // source, which is the first one.
    std::sort(files.begin(), files.end());
    return files;
}

DSENTRYPROC LoadLibrary(Manager& manager, const std::string& path) {
    if (auto loaded = manager.libraries.find(path); loaded != manager.libraries.end()) return loaded->second;
    // RTLD_LOCAL keeps the libraries' equally named DS_Entry symbols apart, and RTLD_NOW makes
    // unresolved symbols fail here rather than in a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto entry = library ? reinterpret_cast<DSENTRYPROC>(dlsym(library, "DS_Entry")) : nullptr;
    // A failure is stored as a null entry too, so a file that did not load is not tried again in
    // this process.
    manager.libraries[path] = entry;
    return entry;
}

// The devices a source library offers: an enumeration when it has one,
// else its single identity.
std::vector<TW_IDENTITY> IdentitiesOf(DSENTRYPROC entry) {
    std::vector<TW_IDENTITY> identities;
    TW_IDENTITY identity{};
    // The libraries are asked without an origin, as no application is involved in listing devices.
    // Any answer other than success ends the enumeration.
    if (entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity) == TWRC_SUCCESS) {
        do identities.push_back(identity);
        while (entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity) == TWRC_SUCCESS);
    } else if (entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) == TWRC_SUCCESS) {
        identities.push_back(identity);
    }
    return identities;
}

// Finds the record of a device or adds one with a new Id. The returned reference stays good
// because the deque grows at its end and nothing is removed from it.
InstalledSource& Installed(Manager& manager, const std::string& path, DSENTRYPROC entry, const TW_IDENTITY& identity) {
    const std::string name = ProductName(identity);
    for (InstalledSource& source : manager.installed)
        if (source.path == path && ProductName(source.identity) == name) return source;
    manager.installed.push_back({path, entry, identity});
    manager.installed.back().identity.Id = manager.nextId++;
    return manager.installed.back();
}

// Identities handed out in this session, in enumeration order.
std::vector<InstalledSource*>& SessionSources() {
    // One list for all applications, rebuilt by RefreshIdentities. Its pointers lead into
    // Manager::installed, so clearing the list does not invalidate the records an OpenedSource
    // points at.
    static std::vector<InstalledSource*> sources;
    return sources;
}

// Asks every source library for its devices again, so a source may describe
// itself anew for each session. Ids stay fixed per library and product name
// for the life of the process.
void RefreshIdentities(Manager& manager) {
    SessionSources().clear();
    for (const fs::path& file : SourceFiles()) {
        const DSENTRYPROC entry = LoadLibrary(manager, file.string());
        if (!entry) continue;
        for (TW_IDENTITY identity : IdentitiesOf(entry)) {
            InstalledSource& source = Installed(manager, file.string(), entry, identity);
            // The library's fresh description carries an Id of its own making. The fixed Id is
            // copied over it first, or the assignment below would lose the number applications
            // already hold.
            identity.Id = source.identity.Id;
            source.identity = identity;
            SessionSources().push_back(&source);
        }
    }
}

// Stores the reason for a later DAT_STATUS query and gives the return code to pass on, so that
// callers can refuse in one statement.
TW_UINT16 Fail(TW_UINT16& condition, TW_UINT16 code) {
    condition = code;
    return TWRC_FAILURE;
}

TW_UINT16 OpenManager(Manager& manager, TW_IDENTITY* origin, TW_MEMREF data) {
    // The data points at the parent window handle, and a null handle is refused as well. No
    // condition code is kept, since the application has no record yet.
    if (!data || !*static_cast<TW_HANDLE*>(data)) return TWRC_FAILURE;
    // The Id written into the caller's identity is its session key: Dispatch looks it up on each
    // later call.
    origin->Id = manager.nextId++;
    manager.applications[origin->Id] = Application{};
    RefreshIdentities(manager);
    return TWRC_SUCCESS;
}

TW_UINT16 CloseManager(Manager& manager, TW_IDENTITY* origin, Application& application) {
    // Sources must be closed first, since their state lives inside the application's record.
    if (!application.sources.empty()) return Fail(application.condition, TWCC_SEQERROR);
    // The application reference points into this map and is dead after the erase.
    manager.applications.erase(origin->Id);
    return TWRC_SUCCESS;
}

TW_UINT16 NextIdentity(Application& application, TW_MEMREF data) {
    auto* identity = static_cast<TW_IDENTITY*>(data);
    if (!identity) return Fail(application.condition, TWCC_BADVALUE);
    const auto& sources = SessionSources();
    // The position stays put at the end, so repeated calls keep answering TWRC_ENDOFLIST; an empty
    // list gives it on the first call.
    if (application.nextIdentity >= sources.size()) return TWRC_ENDOFLIST;
    *identity = sources[application.nextIdentity++]->identity;
    return TWRC_SUCCESS;
}

// The source an identity names: by Id first, then by product name; an
// empty name means the default (first) source.
InstalledSource* SourceFor(const TW_IDENTITY& identity) {
    const auto& sources = SessionSources();
    // Id 0 is skipped here, so an identity without an Id goes on to the name. An unmatched Id also
    // falls through to the name, but gets no default when the name is empty.
    for (InstalledSource* source : sources)
        if (identity.Id != 0 && source->identity.Id == identity.Id) return source;
    const std::string name = ProductName(identity);
    for (InstalledSource* source : sources)
        if (!name.empty() && ProductName(source->identity) == name) return source;
    if (name.empty() && identity.Id == 0 && !sources.empty()) return sources.front();
    return nullptr;
}

TW_UINT16 UserSelect(Application& application, TW_MEMREF data) {
    auto* identity = static_cast<TW_IDENTITY*>(data);
    if (!identity) return Fail(application.condition, TWCC_BADVALUE);
    const auto& sources = SessionSources();
    if (sources.empty()) return Fail(application.condition, TWCC_NODS);
    std::vector<std::string> names;
    for (InstalledSource* source : sources) names.push_back(ProductName(source->identity));
    InstalledSource* preselected = SourceFor(*identity);
    // Names and sources run in parallel, so the chooser's index is valid for both. An identity
    // that matches nothing preselects the first row.
    size_t index = preselected ? std::find(sources.begin(), sources.end(), preselected) - sources.begin() : 0;
    std::optional<size_t> chosen = ChooseTwainSource(names, index);
    // On cancel the caller's identity is left as it was.
    if (!chosen) return TWRC_CANCEL;
    *identity = sources[*chosen]->identity;
    return TWRC_SUCCESS;
}

// A source serves one application at a time. OpenSource checks this before calling the library, so
// an open source does not see a second MSG_OPENDS.
bool OpenByAnyApplication(Manager& manager, TW_UINT32 sourceId) {
    for (auto& [id, application] : manager.applications)
        if (application.sources.count(sourceId)) return true;
    return false;
}

TW_UINT16 OpenSource(Manager& manager, TW_IDENTITY* origin, Application& application, TW_MEMREF data) {
    auto* identity = static_cast<TW_IDENTITY*>(data);
    if (!identity) return Fail(application.condition, TWCC_BADVALUE);
    InstalledSource* source = SourceFor(*identity);
    if (!source) return Fail(application.condition, TWCC_NODS);
    if (OpenByAnyApplication(manager, source->identity.Id))
        return Fail(application.condition, TWCC_SEQERROR);
    // The source gets a copy, so whatever it writes there while opening reaches neither the
    // installed record nor the caller.
    TW_IDENTITY opened = source->identity;
    const TW_UINT16 rc = source->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &opened);
    if (rc != TWRC_SUCCESS) {
        // A source that failed to open has no OpenedSource to hold its condition. The reason is
        // fetched at once and kept with the application, which can then ask the manager for it.
        TW_STATUS status{};
        source->entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return Fail(application.condition, status.ConditionCode);
    }
    *identity = source->identity;
    application.sources[source->identity.Id] = OpenedSource{source};
    return TWRC_SUCCESS;
}

TW_UINT16 ManagerStatus(Application& application, TW_MEMREF data) {
    auto* status = static_cast<TW_STATUS*>(data);
    if (!status) return TWRC_FAILURE;
    *status = TW_STATUS{application.condition, 0};
    // Reading clears the condition: after a sequence error the first query reports 11, the next
    // one 0.
    application.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 SourceStatus(OpenedSource& source, TW_MEMREF data) {
    auto* status = static_cast<TW_STATUS*>(data);
    if (!status) return TWRC_FAILURE;
    *status = TW_STATUS{source.condition, 0};
    source.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

// Dispatch lets through just the known manager triplets that need an open manager. What is left
// after the cases below is taken as opening a source, so a triplet newly added to the rules needs
// its own branch here.
TW_UINT16 ToManager(Manager& manager, TW_IDENTITY* origin, Application& application, TW_UINT16 dat,
                    TW_UINT16 msg, TW_MEMREF data) {
    if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) return CloseManager(manager, origin, application);
    if (dat == DAT_STATUS) return ManagerStatus(application, data);
    // Every enumeration asks the libraries afresh: a source that lists its
    // devices in the background (SANE) offers them once its listing is in.
    if (msg == MSG_GETFIRST) {
        RefreshIdentities(manager);
        application.nextIdentity = 0;
    }
    if (msg == MSG_GETFIRST || msg == MSG_GETNEXT) return NextIdentity(application, data);
    if (msg == MSG_USERSELECT) return UserSelect(application, data);
    return OpenSource(manager, origin, application, data);
}

// Checks the state, forwards the call and then books the new state. A rule of 5 to 5, for
// instance, refuses a source in state 4 without calling it; triplets without a rule go through in
// any state.
TW_UINT16 ToSource(TW_IDENTITY* origin, Application& application, OpenedSource& opened, TW_UINT32 dg,
                   TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    const TwainTripletRule rule = TwainRuleFor(dg, dat, msg);
    if (rule.known && (opened.state < rule.lowest || opened.state > rule.highest))
        return Fail(opened.condition, TWCC_SEQERROR);
    InstalledSource& source = *opened.installed;
    const TW_UINT16 rc = source.entry(origin, dg, dat, msg, data);
    // The condition is fetched right after the failure, because Dispatch answers later status
    // queries from this stored value and does not ask the source again.
    if (rc == TWRC_FAILURE) {
        TW_STATUS status{};
        source.entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        opened.condition = status.ConditionCode;
    }
    opened.state = TwainStateAfter(dg, dat, msg, opened.state, rc, data);
    // State 3 means the source is closed. The erase destroys the record behind opened, so nothing
    // may use it afterwards; source refers to the installed record and stays valid.
    if (opened.state == 3) application.sources.erase(source.identity.Id);
    return rc;
}

// Routes by destination: none means the manager itself, otherwise a source this application has
// open. Each refusal stores its condition with the party addressed, where the next DAT_STATUS
// looks.
TW_UINT16 Dispatch(Manager& manager, TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg,
                   TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    const TwainTripletRule rule = TwainRuleFor(dg, dat, msg);
    if (!origin) return TWRC_FAILURE;
    auto found = manager.applications.find(origin->Id);
    if (found == manager.applications.end() || origin->Id == 0) {
        // A lowest state of 2 marks opening the manager, the one step possible without a session.
        if (rule.known && !rule.toSource && rule.lowest == 2) return OpenManager(manager, origin, data);
        return TWRC_FAILURE;  // no session to hold a condition code: state 2
    }
    Application& application = found->second;
    // A source is closed by naming it in the data.
    if (dat == DAT_IDENTITY && msg == MSG_CLOSEDS && !destination) destination = static_cast<TW_IDENTITY*>(data);
    if (!destination) {
        // The order picks the most telling code: unknown triplet, then a source's triplet without
        // a source, then opening a manager that is already open.
        if (!rule.known) return Fail(application.condition, TWCC_BADPROTOCOL);
        if (rule.toSource) return Fail(application.condition, TWCC_BADDEST);
        if (rule.lowest == 2) return Fail(application.condition, TWCC_SEQERROR);
        return ToManager(manager, origin, application, dat, msg, data);
    }
    auto source = application.sources.find(destination->Id);
    if (source == application.sources.end()) {
        // A known source that is not open: the triplet comes too early.
        const bool known = std::any_of(SessionSources().begin(), SessionSources().end(),
                                       [&](InstalledSource* s) { return s->identity.Id == destination->Id; });
        return Fail(application.condition, known ? TWCC_SEQERROR : TWCC_BADDEST);
    }
    // Answered before the rules are applied, from the stored condition and without calling the
    // source.
    if (dat == DAT_STATUS) return SourceStatus(source->second, data);
    if (rule.known && !rule.toSource) return Fail(source->second.condition, TWCC_SEQERROR);
    return ToSource(origin, application, source->second, dg, dat, msg, data);
}

}  // namespace

extern "C" TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data) {
    Manager& manager = TheManager();
    // Held for the whole call, including the source's work and the chooser dialog; calls from
    // other threads wait until it returns.
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    try {
        return Dispatch(manager, origin, destination, dg, dat, msg, data);
    } catch (...) {
        // Callers come in through a C interface, which an exception must not cross. No condition
        // code is stored on this path.
        return TWRC_FAILURE;
    }
}
