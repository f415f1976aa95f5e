#pragma once

// What a row's job leaves in its folder, and its removal when the row is deleted. A row
// holds its file's name for as long as it exists (it may still be resumed); once deleted,
// nothing of it stays but a finished file.

#include "jobs/JobRules.h"

#include <QString>

#include <string>

class QObject;

namespace rc::jobs {

// Call just before a start that creates an absent target empty to hold its name: notes in
// the row whether that empty file is the program's own. A file already there (the user's,
// or this row's own reservation) leaves the note as it was.
// True when it is absent (the start is to make it).
bool NoteReservation(JobRecord &row, const QString &target);
// Call once the start has made the empty file: records its identity, so that the note
// counts only for that very file (not one put under its name later).
void RecordReservation(JobRecord &row, const QString &target);

// The identity of the plain file at path (FileIdentity's text); empty when there is none.
std::string FileIdentityText(const QString &path);
// A new start of the row may put its download under target: nothing is there, or the file
// there is the one the row's download wrote in this run.
bool ReplaceableByRow(const JobRecord &row, const QString &target);
// The first free numbered name beside name in folder ("clip(1).mp4", "clip(2).mp4", ...).
std::string FreeNameBeside(const std::string &folder, const std::string &name);

// Removes what the row leaves behind: its download's ".part", control file (".part.state")
// or stream piece folder (".part.d"), and, unless it finished, each of its files that is
// still empty and was made by the program: the download's reserved file (the very file
// recorded), a conversion's reserved output. A finished file, the input of a conversion
// and any file the user had under the name stay.
// endingJob: the object of a job that is still ending (its window after Stop); the removal
// waits until it is gone, as the job may still write there and its reservation must keep
// the name from another job until then. Null: at once.
void RemoveLeftovers(const JobRecord &row, QObject *endingJob = nullptr);

} // namespace rc::jobs
