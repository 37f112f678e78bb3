#include "app/ScanSaveOwner.h"

#include "platform/win/EventGuard.h"
#include "platform/win/MessageWindows.h"

#include <QTimer>

#include <utility>

TScanSaveOwner::TRun::TRun(TScanSaveOwner& owner, TWork work) : owner_(owner), work_(work)
{
    ++owner_.runs_[int(work_)];
    owner_.Changed();
}

TScanSaveOwner::TRun::~TRun()
{
    --owner_.runs_[int(work_)];
    owner_.RunWaiting();
    owner_.Changed();
}

bool TScanSaveOwner::MayScan() const
{
    for (const int runs : runs_)
        if (runs > 0)
            return false;
    return !ending_;
}

bool TScanSaveOwner::MaySave() const
{
    return !Running(TWork::Save) && !Running(TWork::PageAction) && !ending_;
}

bool TScanSaveOwner::MayChangePages() const
{
    return !Running(TWork::Save) && !Running(TWork::PageAction);
}

bool TScanSaveOwner::WaitForSave(std::function<void()> again)
{
    if (!Running(TWork::Save))
        return false;
    afterSave_ = std::move(again);
    return true;
}

bool TScanSaveOwner::EndScanThen(std::function<void()> next)
{
    if (!Running(TWork::Scan) && !Running(TWork::PageAction))
        return false;
    afterScan_ = std::move(next);
    if (Running(TWork::Scan) && EndScan)
        RunGuarded(EndScan);
    return true;
}

// A second call does nothing.
void TScanSaveOwner::EndProgram()
{
    if (ending_)
        return;
    ending_ = true;
    Changed();
    // Posted first, so the scan's devices are let go at once, not waited for.
    PostQuitMessage(0);
    if (Running(TWork::Scan) && EndScan)
        RunGuarded(EndScan);
}

void TScanSaveOwner::RunWaiting()
{
    const auto post = [this](std::function<void()>& waiting) {
        if (waiting)
            QTimer::singleShot(0, &context_, [again = std::exchange(waiting, nullptr)] { RunGuarded(again); });
    };
    if (!Running(TWork::Save))
        post(afterSave_);
    if (!Running(TWork::Scan) && !Running(TWork::PageAction))
        post(afterScan_);
}

void TScanSaveOwner::Changed()
{
    if (OnChange)
        RunGuarded(OnChange);
}
