#include "jobs/JobList.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace rc::jobs {
namespace {

class StandInRunner final : public JobRunner
{
public:
    bool IsDownloading() const override { return true; }
    bool IsConvertting() const override { return false; }
    void StopJob() override { }
    void CloseJob() override { }
};

JobRecord Row(const std::string &key, JobState state, JobKind kind = JobKind::Download)
{
    JobRecord row;
    row.key = key;
    row.state = state;
    row.kind = kind;
    row.name = key + ".flv";
    return row;
}

// A restarter that behaves like a job window brought back for a row: it takes a slot and
// starts when one is free, else it leaves the row pending.
struct WindowLikeRestarter
{
    JobList &jobs;
    std::vector<std::string> restarted;

    void operator()(const JobRecord &row)
    {
        restarted.push_back(row.key);
        if (jobs.SlotFree()) {
            jobs.TakeSlot(row.key);
            jobs.Update(row.key, [](JobRecord &r) { r.state = JobState::Connecting; });
        } else {
            jobs.Update(row.key, [](JobRecord &r) { r.state = JobState::Pending; });
        }
    }
};

// Whichever of the job's own finish, Stop and Delete come, in whatever order, the job's
// start is released once: the other job keeps its slot.
TEST(JobListTest, ASlotIsReleasedOncePerStartWhateverEndsTheJob)
{
    enum class End { Finish, Stop, Delete };
    std::array<End, 3> order = { End::Delete, End::Finish, End::Stop };
    std::sort(order.begin(), order.end());
    do {
        SCOPED_TRACE(testing::Message() << int(order[0]) << int(order[1]) << int(order[2]));
        JobList jobs;
        jobs.SetAllowedProcess(5);
        jobs.Append(Row("KeyA", JobState::Downloading));
        jobs.Append(Row("KeyB", JobState::Downloading));
        jobs.TakeSlot("KeyA");
        jobs.TakeSlot("KeyA"); // a second take under one key holds no second slot
        jobs.TakeSlot("KeyB");
        ASSERT_EQ(jobs.ProcessCount(), 2);
        QSignalSpy slots(&jobs, &JobList::SlotsChanged);

        int released = 0;
        for (End end : order) {
            released += jobs.ReleaseSlot("KeyA") ? 1 : 0;
            if (end == End::Delete)
                jobs.Remove("KeyA");
        }
        EXPECT_EQ(released, 1);
        EXPECT_EQ(jobs.ProcessCount(), 1);
        EXPECT_TRUE(jobs.HoldsSlot("KeyB"));
        ASSERT_EQ(slots.count(), 1);
        EXPECT_EQ(slots.at(0).at(0).toInt(), 1);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(JobListTest, UnregisterRemovesOnlyTheCallersOwnWindow)
{
    JobList jobs;
    StandInRunner first, second;
    jobs.Register("KeyA", &first);
    // The row was restarted: a new window took the key while the old one still closes.
    jobs.Register("KeyA", &second);
    jobs.Unregister("KeyA", &first);
    EXPECT_EQ(jobs.WorkingForm("KeyA"), &second);
    jobs.Unregister("KeyB", &second);
    EXPECT_EQ(jobs.WorkingForm("KeyA"), &second);
    jobs.Unregister("KeyA", &second);
    EXPECT_EQ(jobs.WorkingForm("KeyA"), nullptr);
    EXPECT_EQ(jobs.WorkingFormCount(), 0);
}

// Three pending rows: each job end starts only the topmost one, and nothing starts while
// every slot is taken.
TEST(JobListTest, DoNextJobStartsOnlyTheTopmostPendingRowWhenASlotIsFree)
{
    JobList jobs;
    jobs.SetAllowedProcess(0); // MaxJobs 1
    WindowLikeRestarter restart { jobs, {} };
    jobs.SetRestarters(std::ref(restart), std::ref(restart));
    jobs.Append(Row("KeyRun", JobState::Downloading));
    jobs.TakeSlot("KeyRun");
    jobs.Append(Row("KeyDone", JobState::Finished));
    jobs.Append(Row("KeyP1", JobState::Pending));
    jobs.Append(Row("KeyP2", JobState::Pending, JobKind::Convert));
    jobs.Append(Row("KeyP3", JobState::Pending));

    jobs.DoNextJob();
    EXPECT_TRUE(restart.restarted.empty());

    const char *order[] = { "KeyRun", "KeyP1", "KeyP2", "KeyP3" };
    for (int i = 0; i < 3; ++i) {
        jobs.Update(order[i], [](JobRecord &r) { r.state = JobState::Finished; });
        jobs.ReleaseSlot(order[i]);
        jobs.DoNextJob();
        jobs.DoNextJob(); // a second call finds the slot taken again
        ASSERT_EQ(restart.restarted.size(), std::size_t(i + 1));
        EXPECT_EQ(restart.restarted.back(), order[i + 1]);
        EXPECT_EQ(jobs.Find(order[i + 1])->state, JobState::Connecting);
        EXPECT_EQ(jobs.ProcessCount(), 1);
    }
    jobs.ReleaseSlot("KeyP3");
    jobs.DoNextJob();
    EXPECT_EQ(restart.restarted.size(), 3u);
}

TEST(JobListTest, RestartGoesToTheRowsKindAndNeverToARunningJob)
{
    JobList jobs;
    std::vector<std::string> downloads, converts;
    jobs.SetRestarters([&](const JobRecord &row) { downloads.push_back(row.key); },
        [&](const JobRecord &row) { converts.push_back(row.key); });
    jobs.Append(Row("KeyD", JobState::Cancelled));
    jobs.Append(Row("KeyC", JobState::Failed, JobKind::Convert));
    jobs.Append(Row("KeyBusy", JobState::Downloading));
    jobs.Append(Row("KeyWaits", JobState::WaitingToConvert));
    jobs.Append(Row("KeyStopped", JobState::Cancelled));
    StandInRunner closing;
    jobs.Register("KeyStopped", &closing); // its stopped window has not closed yet

    for (const char *key : { "KeyD", "KeyC", "KeyBusy", "KeyWaits", "KeyStopped", "KeyNone" })
        jobs.Restart(key);
    EXPECT_EQ(downloads, std::vector<std::string>({ "KeyD" }));
    EXPECT_EQ(converts, std::vector<std::string>({ "KeyC" }));

    jobs.Unregister("KeyStopped", &closing);
    jobs.Restart("KeyStopped");
    EXPECT_EQ(downloads, std::vector<std::string>({ "KeyD", "KeyStopped" }));
}

TEST(JobListTest, ARestarterMayRewriteAndAddRowsWhileItRuns)
{
    JobList jobs;
    std::string seenName;
    jobs.SetRestarters(
        [&](const JobRecord &row) {
            jobs.Update(row.key, [](JobRecord &r) { r.name = "renamed.flv"; });
            for (int i = 0; i < 64; ++i) // moves the rows in memory
                jobs.Append(Row("KeyMore" + std::to_string(i), JobState::Finished));
            seenName = row.name;
        },
        nullptr);
    jobs.Append(Row("KeyA", JobState::Pending));
    jobs.DoNextJob();
    EXPECT_EQ(seenName, "KeyA.flv");
    EXPECT_EQ(jobs.Find("KeyA")->name, "renamed.flv");

    // No restarter for the kind: nothing happens.
    jobs.Append(Row("KeyC", JobState::Pending, JobKind::Convert));
    jobs.Restart("KeyC");
    EXPECT_EQ(jobs.Find("KeyC")->state, JobState::Pending);
}

TEST(JobListTest, RowsKeepTheirOrderAndKeysStayUniqueWhileAJobHoldsThem)
{
    JobList jobs;
    QSignalSpy added(&jobs, &JobList::RowAdded);
    QSignalSpy changed(&jobs, &JobList::RowChanged);
    QSignalSpy removed(&jobs, &JobList::RowRemoved);

    const std::string first = jobs.NewKey("09:15:00");
    EXPECT_EQ(first, "Key091500");
    EXPECT_TRUE(jobs.Append(Row(first, JobState::New)));
    EXPECT_FALSE(jobs.Append(Row(first, JobState::New)));
    EXPECT_FALSE(jobs.Append(Row("", JobState::New)));
    const std::string second = jobs.NewKey("09:15:00");
    EXPECT_EQ(second, "Key091500_2");
    EXPECT_TRUE(jobs.Append(Row(second, JobState::New)));
    EXPECT_EQ(jobs.IndexOf(second), 1);

    // A deleted row whose job still releases its slot later keeps its key out of use.
    jobs.TakeSlot(first);
    EXPECT_TRUE(jobs.Remove(first));
    EXPECT_EQ(jobs.IndexOf(second), 0);
    EXPECT_EQ(jobs.NewKey("09:15:00"), "Key091500_3");
    jobs.ReleaseSlot(first);
    EXPECT_EQ(jobs.NewKey("09:15:00"), first);

    EXPECT_TRUE(jobs.Update(second, [](JobRecord &r) { r.state = JobState::Finished; }));
    EXPECT_FALSE(jobs.Update(first, [](JobRecord &) {}));
    EXPECT_FALSE(jobs.Remove(first));

    ASSERT_EQ(added.count(), 2);
    EXPECT_EQ(added.at(1).at(0).toInt(), 1);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
}

} // namespace
} // namespace rc::jobs
