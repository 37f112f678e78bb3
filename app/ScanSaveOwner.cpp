/*
 * Keeps a count of running work for each kind and answers from these counts whether a scan, a save
 * or a page change may start. A TRun raises its count when built and lowers it when destroyed, so
 * an early return or an exception releases it too. After EndProgram has set ending_, neither a
 * scan nor a save may start.
 */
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
    // With two nested saves the count first falls from 2 to 1 and nothing is posted; the fall to 0
    // posts the kept call, and the exchange empties afterSave_ so it runs once.
    if (work_ == TWork::Save && !owner_.Running(TWork::Save) && owner_.afterSave_)
        QTimer::singleShot(0, &owner_.context_,
                           [again = std::exchange(owner_.afterSave_, nullptr)] { RunGuarded(again); });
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

// The application's quit closes every window once more: a second call does nothing.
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

void TScanSaveOwner::Changed()
{
    if (OnChange)
        RunGuarded(OnChange);
}
