#pragma once
// The one record of the long work the program does on its window's thread: a
// scan, a scanner selection, a save of the document, or a page action that
// lets window messages run. All of them run nested event loops, so clicks and
// timers arrive while they run: every road asks here before it starts, and a
// road whose loop returns asks again whether the program is ending.
#include <QObject>

#include <functional>

enum class TWork { Scan, Select, Save, PageAction };

class TScanSaveOwner {
public:
    TScanSaveOwner() = default;
    TScanSaveOwner(const TScanSaveOwner&) = delete;
    TScanSaveOwner& operator=(const TScanSaveOwner&) = delete;

    // Held for as long as the work runs; runs of any kind may nest.
    class TRun {
    public:
        TRun(TScanSaveOwner& owner, TWork work);
        ~TRun();
        TRun(const TRun&) = delete;
        TRun& operator=(const TRun&) = delete;

    private:
        TScanSaveOwner& owner_;
        TWork work_;
    };

    bool Running(TWork work) const { return runs_[int(work)] > 0; }
    // The program is ending: a road whose loop returns goes no further.
    bool Ending() const { return ending_; }

    // A scan or a selection starts only when nothing runs.
    bool MayScan() const;
    bool MaySelect() const { return MayScan(); }
    // A save waits for another save and for a page action; a scan may run
    // meanwhile (the pages it adds stay listed).
    bool MaySave() const;
    // Rotate, delete and clear wait while a save or another page action runs.
    bool MayChangePages() const;

    // While a save runs, again is kept and runs once the save is over (after
    // the save's own handler has returned), and the answer is true; otherwise
    // false and nothing is kept.
    bool WaitForSave(std::function<void()> again);
    // While a scan or a page action runs (a save cannot start then), a
    // running scan is ended through EndScan and next is kept to run once
    // neither runs (after their handlers have returned), and the answer is
    // true; otherwise false and nothing is kept.
    bool EndScanThen(std::function<void()> next);
    // Ends the program: the application's quit is posted, so every nested
    // event loop leaves and nothing asks the user anything any more, then a
    // running scan is ended through EndScan.
    void EndProgram();

    // Ends the scan that runs, through the scanner controls' own members.
    std::function<void()> EndScan;
    // The window enables its buttons from the state after every change.
    std::function<void()> OnChange;

private:
    void Changed();
    // Posts what waits for the work that has ended.
    void RunWaiting();

    int runs_[4] = {};
    bool ending_ = false;
    std::function<void()> afterSave_;
    std::function<void()> afterScan_;
    // What was kept for after the save goes with the owner.
    QObject context_;
};
