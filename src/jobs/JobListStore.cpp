#include "jobs/JobListStore.h"

#include "jobs/JobList.h"
#include "support/FolderFiles.h"
#include "support/Notifier.h"
#include "support/QtText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace rc::jobs {

namespace {

// The saved names of the enumerations: words, not numbers, so a reordered enum never turns
// one state into another in a file written by an earlier build.
constexpr std::pair<JobKind, const char *> kKindNames[] = {
    { JobKind::Download, "download" },
    { JobKind::Convert, "convert" },
};
constexpr std::pair<JobState, const char *> kStateNames[] = {
    { JobState::New, "new" },
    { JobState::Pending, "pending" },
    { JobState::Cancelled, "cancelled" },
    { JobState::Connecting, "connecting" },
    { JobState::Preparing, "preparing" },
    { JobState::Downloading, "downloading" },
    { JobState::WaitingToConvert, "waitingToConvert" },
    { JobState::Converting, "converting" },
    { JobState::Finished, "finished" },
    { JobState::Failed, "failed" },
};

constexpr std::pair<RunFailure, const char *> kFailureNames[] = {
    { RunFailure::None, "none" },
    { RunFailure::HttpStatus, "httpStatus" },
    { RunFailure::HostNotFound, "hostNotFound" },
    { RunFailure::ConnectionRefused, "connectionRefused" },
    { RunFailure::ConnectionLost, "connectionLost" },
    { RunFailure::TimedOut, "timedOut" },
    { RunFailure::TlsUntrusted, "tlsUntrusted" },
    { RunFailure::DiskFull, "diskFull" },
    { RunFailure::NameRefused, "nameRefused" },
    { RunFailure::AccessDenied, "accessDenied" },
    { RunFailure::ChangedOnServer, "changedOnServer" },
    { RunFailure::ToolMissing, "toolMissing" },
    { RunFailure::ToolFailed, "toolFailed" },
    { RunFailure::InputMissing, "inputMissing" },
    { RunFailure::StreamNotFound, "streamNotFound" },
    { RunFailure::StreamIncomplete, "streamIncomplete" },
    { RunFailure::ProtectedByDrm, "protectedByDrm" },
    { RunFailure::AddressRefused, "addressRefused" },
    { RunFailure::OutputInvalid, "outputInvalid" },
    { RunFailure::Other, "other" },
};
constexpr std::pair<FailedWork, const char *> kWorkNames[] = {
    { FailedWork::Download, "download" },
    { FailedWork::Conversion, "conversion" },
};

// Every saved text field of a row besides key, kind, state and the original name (below).
// requestHeaders is not here, on purpose.
constexpr std::pair<const char *, std::string JobRecord::*> kTextFields[] = {
    { "name", &JobRecord::name },
    { "size", &JobRecord::size },
    { "path", &JobRecord::path },
    { "url", &JobRecord::url },
    { "convertType", &JobRecord::convertType },
    { "sizeSave", &JobRecord::sizeSave },
    { "playPath", &JobRecord::playPath },
    { "reservedIdentity", &JobRecord::reservedIdentity },
};
// The downloaded file's name (a conversion's input) is read under either spelling of its
// key and written under both: lists of earlier versions hold only the old one, and an
// earlier version reading this list knows only that one.
constexpr const char *kOriginalNameKey = "originalName";
constexpr const char *kOldOriginalNameKey = "orignalName";
constexpr std::pair<const char *, bool JobRecord::*> kFlagFields[] = {
    { "stream", &JobRecord::stream },
    { "reservedByProgram", &JobRecord::reservedByProgram },
};

template <typename Enum, std::size_t N>
QString NameOf(const std::pair<Enum, const char *> (&names)[N], Enum value)
{
    for (const auto &[e, name] : names) {
        if (e == value)
            return QLatin1String(name);
    }
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> ValueOf(const std::pair<Enum, const char *> (&names)[N], const QJsonValue &text)
{
    if (!text.isString())
        return std::nullopt;
    for (const auto &[e, name] : names) {
        if (text.toString() == QLatin1String(name))
            return e;
    }
    return std::nullopt;
}

// Reads the table's fields that o holds into row; false when one has the wrong type.
template <typename T, std::size_t N>
bool ReadFields(const QJsonObject &o, const std::pair<const char *, T JobRecord::*> (&fields)[N],
    JobRecord &row)
{
    for (const auto &[name, member] : fields) {
        const QJsonValue field = o.value(QLatin1String(name));
        if (field.isUndefined())
            continue;
        if constexpr (std::is_same_v<T, bool>) {
            if (!field.isBool())
                return false;
            row.*member = field.toBool();
        } else {
            if (!field.isString())
                return false;
            row.*member = field.toString().toStdString();
        }
    }
    return true;
}

// The row's numbers as an earlier build wrote them, as the texts it showed: "45%",
// "12.31MB", "120KB/S", "Error: " + reason. Anything else reads as no value.
std::optional<std::int64_t> NumberBefore(const QString &text, QLatin1String unit)
{
    if (!text.endsWith(unit))
        return std::nullopt;
    bool ok = false;
    const qlonglong n = text.chopped(unit.size()).toLongLong(&ok);
    return ok && n >= 0 ? std::optional<std::int64_t>(n) : std::nullopt;
}

std::optional<std::int64_t> BytesOfMegabytesText(const QString &text)
{
    if (!text.endsWith(QLatin1String("MB")))
        return std::nullopt;
    bool ok = false;
    const double megabytes = text.chopped(2).toDouble(&ok);
    if (!ok || megabytes < 0 || megabytes > 1e12)
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(megabytes * 1024 * 1024));
}

// A reason an earlier build wrote, back to the failure that words it. One that no kind words
// (a stream's own count of missing pieces, a refused address) is kept as the words of a
// failure that shows its own, so the row reads as it did.
void FailureFromReason(const std::string &reason, JobRecord &row)
{
    if (reason.rfind("HTTP ", 0) == 0) {
        bool ok = false;
        const int status = QString::fromStdString(reason.substr(5)).toInt(&ok);
        if (ok) {
            row.failure = RunResult::Failed(RunFailure::HttpStatus, {}, status);
            return;
        }
    }
    for (const auto &[work, workName] : kWorkNames) {
        for (const auto &[kind, kindName] : kFailureNames) {
            const RunResult candidate = RunResult::Failed(kind, {});
            if (kind != RunFailure::HttpStatus && kind != RunFailure::None
                && ShortFailureReason(candidate, work) == reason && !reason.empty()) {
                row.failure = candidate;
                row.failedWork = work;
                return;
            }
        }
    }
    row.failure = RunResult::Failed(RunFailure::StreamIncomplete, reason);
}

// The typed fields; false when one has the wrong type. A row from an earlier build has
// the texts it showed instead, and its numbers are read from them.
bool ReadNumbers(const QJsonObject &o, JobRecord &row)
{
    const auto field = [&o](const char *name) { return o.value(QLatin1String(name)); };
    const auto text = [&o](const char *name) { return o.value(QLatin1String(name)).toString(); };
    for (const char *number : { "percent", "doneBytes", "speedKBs", "httpStatus" }) {
        if (!field(number).isUndefined() && !field(number).isDouble())
            return false;
    }
    for (const char *word : { "heldState", "failureKind", "failedWork", "failureDetail" }) {
        if (!field(word).isUndefined() && !field(word).isString())
            return false;
    }
    for (const char *old : { "progress", "failure", "heldStatus", "completed", "speed" }) {
        if (!field(old).isUndefined() && !field(old).isString())
            return false;
    }
    if (!field("recorded").isUndefined() && !field("recorded").isObject())
        return false;

    if (field("percent").isDouble())
        row.percent = field("percent").toInt();
    else if (const auto percent = NumberBefore(text("progress"), QLatin1String("%")))
        row.percent = static_cast<int>(std::min<std::int64_t>(*percent, 100));
    if (field("doneBytes").isDouble())
        row.doneBytes = static_cast<std::int64_t>(field("doneBytes").toDouble());
    else
        row.doneBytes = BytesOfMegabytesText(text("completed"));
    if (field("speedKBs").isDouble())
        row.speed = field("speedKBs").toInt();
    else if (const auto speed = NumberBefore(text("speed"), QLatin1String("KB/S")))
        row.speed = static_cast<std::int32_t>(*speed);
    if (field("recorded").isObject()) {
        const QJsonObject r = field("recorded").toObject();
        Recorded recorded;
        recorded.seconds = r.value(QStringLiteral("seconds")).toDouble();
        recorded.piecesMissed
            = static_cast<std::size_t>(r.value(QStringLiteral("piecesMissed")).toDouble());
        recorded.secondsMissed = r.value(QStringLiteral("secondsMissed")).toDouble();
        row.recorded = recorded;
    }
    if (const auto held = ValueOf(kStateNames, field("heldState")))
        row.heldState = *held;
    else if (text("heldStatus").startsWith(QLatin1String("Downloading")))
        row.heldState = JobState::Downloading;
    else if (!text("heldStatus").isEmpty())
        row.heldState = JobState::Connecting;
    if (const auto kind = ValueOf(kFailureNames, field("failureKind"))) {
        row.failure = RunResult::Failed(
            *kind, text("failureDetail").toStdString(), field("httpStatus").toInt());
        row.failedWork = ValueOf(kWorkNames, field("failedWork")).value_or(FailedWork::Download);
    } else if (row.state == JobState::Failed) {
        FailureFromReason(text("failure").toStdString(), row);
    }
    return true;
}

// The typed fields, and beside them the texts the list shows under the names an earlier
// build reads.
void WriteNumbers(const JobRecord &row, QJsonObject &o)
{
    if (row.percent)
        o.insert(QStringLiteral("percent"), *row.percent);
    if (row.doneBytes)
        o.insert(QStringLiteral("doneBytes"), static_cast<double>(*row.doneBytes));
    if (row.speed)
        o.insert(QStringLiteral("speedKBs"), *row.speed);
    if (row.recorded) {
        o.insert(QStringLiteral("recorded"),
            QJsonObject { { QStringLiteral("seconds"), row.recorded->seconds },
                { QStringLiteral("piecesMissed"), static_cast<double>(row.recorded->piecesMissed) },
                { QStringLiteral("secondsMissed"), row.recorded->secondsMissed } });
    }
    o.insert(QStringLiteral("heldState"), NameOf(kStateNames, row.heldState));
    if (row.failure.IsFailed()) {
        o.insert(QStringLiteral("failureKind"), NameOf(kFailureNames, row.failure.failure));
        o.insert(QStringLiteral("failedWork"), NameOf(kWorkNames, row.failedWork));
        if (row.failure.httpStatus != 0)
            o.insert(QStringLiteral("httpStatus"), row.failure.httpStatus);
        if (!row.failure.detail.empty())
            o.insert(QStringLiteral("failureDetail"), Q(row.failure.detail));
    }
    const bool showsProgress = row.percent || row.recorded;
    o.insert(QStringLiteral("progress"), showsProgress ? Q(ProgressText(row)) : QString());
    o.insert(
        QStringLiteral("failure"), row.state == JobState::Failed ? Q(FailureText(row)) : QString());
    o.insert(QStringLiteral("heldStatus"),
        row.state == JobState::WaitingToConvert ? Q(StatusText(row)) : QString());
    o.insert(QStringLiteral("completed"), Q(ColumnText(row, Column::Completed)));
    o.insert(QStringLiteral("speed"), Q(ColumnText(row, Column::Speed)));
}

std::optional<JobRecord> RowFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue key = o.value(QStringLiteral("key"));
    const auto kind = ValueOf(kKindNames, o.value(QStringLiteral("kind")));
    const auto state = ValueOf(kStateNames, o.value(QStringLiteral("state")));
    if (!key.isString() || key.toString().isEmpty() || !kind || !state)
        return std::nullopt;
    JobRecord row;
    row.key = key.toString().toStdString();
    row.kind = *kind;
    row.state = *state;
    // A missing field keeps the row's default; one of the wrong type makes the file
    // unreadable rather than half-read.
    if (!ReadFields(o, kTextFields, row) || !ReadFields(o, kFlagFields, row)
        || !ReadNumbers(o, row))
        return std::nullopt;
    QJsonValue originalName = o.value(QLatin1String(kOriginalNameKey));
    if (originalName.isUndefined())
        originalName = o.value(QLatin1String(kOldOriginalNameKey));
    if (!originalName.isUndefined()) {
        if (!originalName.isString())
            return std::nullopt;
        row.originalName = originalName.toString().toStdString();
    }
    return row;
}

// The list's text, read only from a plain file of a sane size (never a pipe that would hold
// the start-up, nor a device without end); nullopt for anything else.
std::optional<QByteArray> ReadList(const QString &path)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    UniqueFd file(fd);
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size > JobListStore::kMaxListBytes)
        return std::nullopt;
    QByteArray text;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(block, n);
        if (text.size() > JobListStore::kMaxListBytes)
            return std::nullopt;
    }
}

} // namespace

QString JobListStore::DefaultPath()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/reelcatch/jobs.json"));
}

QString JobListStore::BadPath(const QString &listPath)
{
    return QFileInfo(listPath).dir().filePath(QStringLiteral("jobs.bad"));
}

JobListStore::JobListStore(JobList &jobs, QString listPath, Notifier *notifier, QObject *parent)
    : QObject(parent)
    , m_jobs(&jobs)
    , m_path(std::move(listPath))
    , m_notifier(notifier)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSaveDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Save(); });
}

JobListStore::~JobListStore()
{
    Save();
}

QByteArray JobListStore::Encode(const std::vector<JobRecord> &rows)
{
    QJsonArray list;
    for (const JobRecord &row : rows) {
        QJsonObject o;
        o.insert(QStringLiteral("key"), Q(row.key));
        o.insert(QStringLiteral("kind"), NameOf(kKindNames, row.kind));
        o.insert(QStringLiteral("state"), NameOf(kStateNames, row.state));
        for (const auto &[name, member] : kTextFields)
            o.insert(QLatin1String(name), Q(row.*member));
        for (const char *name : { kOriginalNameKey, kOldOriginalNameKey })
            o.insert(QLatin1String(name), Q(row.originalName));
        for (const auto &[name, member] : kFlagFields)
            o.insert(QLatin1String(name), row.*member);
        WriteNumbers(row, o);
        list.append(o);
    }
    const QJsonObject root { { QStringLiteral("version"), kFormatVersion },
        { QStringLiteral("rows"), list } };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<std::vector<JobRecord>> JobListStore::Decode(const QByteArray &text, int *dropped)
{
    if (dropped)
        *dropped = 0;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QStringLiteral("version"));
    const QJsonValue list = root.value(QStringLiteral("rows"));
    if (!version.isDouble() || version.toDouble() != kFormatVersion || !list.isArray())
        return std::nullopt;
    std::vector<JobRecord> rows;
    std::set<std::string> keys;
    for (const QJsonValue &value : list.toArray()) {
        std::optional<JobRecord> row = RowFrom(value);
        // Commands find rows by key: two rows under one key would act on each other.
        if (!row || !keys.insert(row->key).second)
            return std::nullopt;
        // A row that would have the program write or remove outside its folder is left out
        // (and counted); the others are good.
        if (!SavedRowNamesValid(*row)) {
            if (dropped)
                ++*dropped;
            continue;
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

JobRecord JobListStore::RestoredRow(JobRecord saved)
{
    switch (saved.state) {
    case JobState::Cancelled:
    case JobState::Finished:
    case JobState::Failed:
        return saved;
    case JobState::New:
    case JobState::Pending:
    case JobState::Connecting:
    case JobState::Preparing:
    case JobState::Downloading:
    case JobState::WaitingToConvert:
    case JobState::Converting:
        break;
    }
    // No job runs for the row in this run; its .part and control file are still there, so
    // Start continues it. Pending rows too: starting them unasked at start-up would surprise.
    saved.state = JobState::Cancelled;
    saved.speed.reset();
    saved.percent.reset();
    saved.recorded.reset();
    saved.heldState = JobState::New;
    return saved;
}

void JobListStore::Restore()
{
    if (m_restored || !m_jobs)
        return;
    m_restored = true;
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(m_path).constData(), &info) == 0) {
        std::optional<std::vector<JobRecord>> rows;
        int dropped = 0;
        if (std::optional<QByteArray> text = ReadList(m_path)) {
            m_written = *text;
            rows = Decode(m_written, &dropped);
        }
        if (rows) {
            for (JobRecord &row : *rows)
                m_jobs->Append(RestoredRow(std::move(row)));
            if (dropped > 0)
                reportDropped(dropped);
        } else {
            m_written.clear();
            keepAside();
        }
    }
    connect(m_jobs, &JobList::RowAdded, this, &JobListStore::changed);
    connect(m_jobs, &JobList::RowChanged, this, &JobListStore::changed);
    connect(m_jobs, &JobList::RowRemoved, this, &JobListStore::changed);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { Save(); });
}

void JobListStore::changed()
{
    // The first change starts the wait and later ones join it, so a row that changes many
    // times a second is still written within kSaveDelayMs of any change.
    m_changed = true;
    if (!m_timer.isActive())
        m_timer.start();
}

bool JobListStore::Save()
{
    m_timer.stop();
    // Nothing changed since the start: the file stays as it is (an absent one too).
    if (!m_restored || !m_jobs || !m_changed)
        return true;
    if (!m_mayWrite)
        return false;
    const QByteArray text = Encode(m_jobs->Rows());
    if (text == m_written)
        return true;
    // Addresses may carry a site's access tokens: the list is for its user's eyes only.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(text) != text.size() || !file.commit()) {
        std::fprintf(stderr, "The job list could not be saved in %s: %s\n",
            qPrintable(QDir::toNativeSeparators(m_path)), qPrintable(file.errorString()));
        return false;
    }
    m_written = text;
    return true;
}

void JobListStore::reportDropped(int dropped)
{
    const std::string shown = QDir::toNativeSeparators(m_path).toStdString();
    const std::string text = std::to_string(dropped) + (dropped == 1 ? " row" : " rows")
        + " of the saved job list \"" + shown
        + "\" named a file outside its folder or a folder that is not a full path, and "
        + (dropped == 1 ? "was" : "were") + " left out.";
    (m_notifier ? *m_notifier : DefaultNotifier())
        .ShowMessage(MessageIcon::Warning, "Reelcatch", text);
}

void JobListStore::keepAside()
{
    const QString bad = BadPath(m_path);
    QFile::remove(bad);
    // A list that cannot be moved aside is never written over: it may still be the only
    // copy of someone's list.
    m_mayWrite = QFile::rename(m_path, bad);
    const std::string shown = QDir::toNativeSeparators(m_path).toStdString();
    const std::string text = m_mayWrite
        ? "The saved job list \"" + shown + "\" could not be read. It was kept as \""
            + QDir::toNativeSeparators(bad).toStdString() + "\" and the job list starts empty."
        : "The saved job list \"" + shown
            + "\" could not be read, nor moved aside. The job list starts empty and is not "
              "saved in this run.";
    (m_notifier ? *m_notifier : DefaultNotifier())
        .ShowMessage(MessageIcon::Warning, "Reelcatch", text);
}

} // namespace rc::jobs
