#include "session/JobIntake.h"

#include "jobs/ConvertDialogRules.h"
#include "jobs/ConvertJob.h"
#include "jobs/JobList.h"
#include "jobs/JobRules.h"
#include "jobs/JobScheduler.h"
#include "support/FileNaming.h"

#include <QFileInfo>

namespace rc {

namespace {
QString nameOf(const QString &stem, const QString &extension)
{
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}
} // namespace

JobIntake::JobIntake(jobs::JobScheduler &scheduler)
    : m_scheduler(scheduler)
{
}

bool JobIntake::NameTaken(const QString &folder, const QString &fileName) const
{
    const QFileInfo info(folder + fileName);
    if (info.isFile() && !info.isHidden())
        return true;
    // A waiting or stopped row has not written its file yet but will: two rows must
    // never download into one file.
    const std::string sanitizedFolder = SanitizeFolderPath(folder.toStdString());
    const std::string name = fileName.toStdString();
    for (const jobs::JobRecord &row : m_scheduler.List().Rows()) {
        if (row.kind == jobs::JobKind::Download && row.path == sanitizedFolder
            && (row.originalName == name || row.name == name))
            return true;
    }
    return false;
}

QString JobIntake::FreeStem(
    const QString &folder, const QString &stem, const QString &extension) const
{
    if (!NameTaken(folder, nameOf(stem, extension)))
        return {};
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    // The numbering of GetFreeFileName, "name(n)", counting the rows' names as taken too.
    // The number goes on a stem short enough for it (kMaxSavedNameBytes).
    for (int n = 1; n < 100000; ++n) {
        const QString number = QStringLiteral("(%1)").arg(n);
        const QString candidate = QString::fromStdString(BoundNameStem(
                                      stem.toStdString(), (number + suffix).toStdString()))
            + number;
        if (!NameTaken(folder, candidate + suffix))
            return candidate;
    }
    return {};
}

JobIntake::Added JobIntake::AddDownload(const DownloadChoice &choice)
{
    Added added;
    added.stem = choice.stem;
    if (choice.fitName) {
        // However long the page's title or the typed name, the file and the files beside
        // it while it downloads ("<name>.part.state") get names the file system takes.
        const QString suffix
            = choice.extension.isEmpty() ? QString() : QLatin1Char('.') + choice.extension;
        added.stem
            = QString::fromStdString(BoundNameStem(added.stem.toStdString(), suffix.toStdString()));
    }
    if (choice.freeName) {
        const QString free = FreeStem(choice.folder, added.stem, choice.extension);
        if (!free.isEmpty())
            added.stem = free;
    }

    jobs::JobRecord row;
    row.key = m_scheduler.NewKey();
    row.kind = jobs::JobKind::Download;
    row.name = nameOf(added.stem, choice.extension).toStdString();
    row.path = choice.fitName ? SanitizeFolderPath(choice.folder.toStdString())
                              : choice.folder.toStdString();
    row.url = choice.url;
    row.originalName = row.name;
    row.convertType = choice.convertType;
    row.size = choice.size;
    row.sizeSave = row.size;
    row.playPath = choice.playPath;
    row.requestHeaders = choice.headers;
    row.stream = choice.stream;
    if (choice.start == DownloadChoice::Start::Stopped)
        row.state = jobs::JobState::Cancelled; // added stopped: Start begins it
    const std::string key = row.key;
    if (!m_scheduler.List().Append(std::move(row)))
        return { {}, added.stem };
    added.key = key;
    if (choice.start == DownloadChoice::Start::Now)
        m_scheduler.Start(key);
    return added;
}

std::string JobIntake::AddConversion(const ConversionChoice &choice)
{
    const QString input = choice.inputFile.trimmed();
    if (input.isEmpty() || !QFileInfo(input).isFile())
        return {};
    const std::string sizeText = jobs::InputSizeText(QFileInfo(input).size());
    const QString name = jobs::ConvertJob::OutputNameFor(choice.format, input, choice.outputFolder);
    // Only a format that names no profile gives no name.
    if (name.isEmpty())
        return {};
    jobs::JobRecord row;
    row.key = m_scheduler.NewKey();
    row.kind = jobs::JobKind::Convert;
    row.name = name.toStdString();
    row.path = choice.outputFolder.toStdString();
    row.size = sizeText;
    row.originalName = choice.inputFile.toStdString();
    row.convertType = choice.format.toStdString();
    row.url = jobs::kNoValue;
    row.sizeSave = sizeText;
    row.reservedByProgram = true; // the output name was free until OutputNameFor took it
    const std::string key = row.key;
    if (!m_scheduler.List().Append(std::move(row)))
        return {};
    m_scheduler.Start(key);
    return key;
}

} // namespace rc
