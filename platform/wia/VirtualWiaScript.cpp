// The scripting of the virtual service for tests: a library of its own
// that only tests link, so the program's default device can never be given
// a fault script.
#include "platform/wia/VirtualWiaService.h"

#include "platform/wia/SaneWia.h"

using namespace VirtualWiaService;

namespace VirtualWia {

void SetDevices(const std::vector<TVirtualWiaDevice>& devices) {
    Service().devices.clear();
    for (const TVirtualWiaDevice& desc : devices) Service().devices.push_back(MakeDevice(desc));
    Service().log.clear();
    SaneWia::SetListed(false);
}

void AddDevice(const TVirtualWiaDevice& device) { Service().devices.push_back(MakeDevice(device)); }

void SetServiceAvailable(bool available) { Service().available = available; }

const std::vector<std::string>& Log() { return Service().log; }
void ClearLog() { Service().log.clear(); }

LONG Property(int device, const std::string& item, PROPID id) {
    const auto& state = Service().devices.at(size_t(device));
    TVirtualItem* target = item.empty() ? state->root : nullptr;
    for (TVirtualItem* child : state->root->Children())
        if (child->Name() == item) target = child;
    if (!target) return -1;
    auto found = target->Properties().find(id);
    return found == target->Properties().end() ? -1 : found->second.number;
}

int FeederPagesLeft(int device) { return Service().devices.at(size_t(device))->feederLeft; }
int LiveObjects() { return ServiceLiveCount(); }
int PendingEvents() { return int(Service().events.size()); }

}  // namespace VirtualWia
