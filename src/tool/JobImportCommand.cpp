// peltosms-tool job import: destinations from a CSV file into a job file, as the job window's
// import does it.
#include "JobCommand.h"

#include "CsvImport.h"
#include "FileKind.h"
#include "IniFile.h"
#include "JobFileLock.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "ProgramIni.h"
#include "StreamErrors.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <new>

namespace {

// Usage text printed after every argument error (exit status 2) and by PrintJobImportUsage; the
// exit statuses it lists are the ones importCommand and JobImportCommand return.
const char *const ImportUsage =
    R"(usage: peltosms-tool job import JOB.qjb FILE.csv [--map 0,1,2,3] [--addr-num N]
                  [--kakomu|--no-kakomu] [--dedup|--no-dedup] [--has-title|--no-title]

  Appends the destinations of FILE.csv (Shift_JIS; lines end at CR LF or LF) to the job file
  JOB.qjb, which is created empty when it is missing, exactly as the job window's import does.
  --map A,B,C,D   0-based file columns of number, name, postal code and address; an empty entry
                  leaves a field unmapped (0,1,,2); the number is required
  --addr-num N    the address is N consecutive columns joined (1 to 4)
  --kakomu        every value counts as quoted: blanks stay inside values, and a value in
                  quotes that holds a comma keeps it ("a, b"); --no-kakomu: a blank ends an
                  unquoted value
  --dedup         skip numbers already in the list or earlier in the file
  --has-title     the first line holds column names and is not imported
  Mapping and options default to the CSV section of peltosms.ini (under
  $PELTOSMS_COMMON_APPDATA when set): SELECTED, ADDR_NUM, KAKOMU, JUFUKU_TEL, HAS_TITLE.

  Prints how many lines were read, imported and skipped, and how many of the imported rows have no
  usable number (empty, or not 3 to 20 digits with an optional leading "+"): a run records those
  as failures until the number is corrected. JOB.qjb is replaced only once the new file is
  complete, and not at all while a run sends the job (JOB.qjb.lock). Exit status: 0 done, 1 a file
  could not be read or written (or the job is being sent, or memory ran out), 2 wrong arguments.
)";

// The settings of the CSV section, read through the program's configuration file.
TCsvImportSettings configuredSettings()
{
    std::unique_ptr<TIniFile> ini = programIni();
    // TCsvImportSettings::read reads through the global Cmn::Ini, so the program's configuration
    // is put in for that one call and the earlier pointer restored before the unique_ptr frees the
    // file at return.
    TIniFile *const previous = Cmn::Ini;
    Cmn::Ini = ini.get();
    TCsvImportSettings s = TCsvImportSettings::read();
    Cmn::Ini = previous;
    return s;
}

bool parseMap(const QString &text, TCsvImportSettings &s)
{
    // Empty entries are kept, so "0,1,,2" gives four entries with the third unmapped; an empty
    // --map gives one empty entry and leaves every field unmapped.
    const QStringList entries = text.split(QLatin1Char(','));
    if (entries.size() > DestField::Count)
        return false;
    // Every field is reset first: a field the ini mapped but --map leaves out ends unmapped, and
    // fields past the last entry stay -1.
    s.columns = {-1, -1, -1, -1};
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString e = entries.at(i).trimmed();
        if (e.isEmpty())
            continue;
        bool ok = false;
        const int c = e.toInt(&ok);
        if (!ok || c < 0)
            return false;
        // The position of an entry picks the field and its value is the column; a column number
        // has no upper limit here.
        s.columns[size_t(i)] = c;
    }
    return true;
}

int importCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const QString prefix = QStringLiteral("peltosms-tool job import: ");
    // Prints the reason, a blank line and the whole usage; the 2 it returns becomes the exit
    // status.
    auto wrong = [&](const QString &why) {
        err << prefix << why << "\n\n" << ImportUsage;
        return 2;
    };
    QStringList files;
    // The ini values come first, so the options override them, and a later repeat of an option
    // wins over an earlier one.
    TCsvImportSettings s = configuredSettings();
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--map") || a == QLatin1String("--addr-num")) {
            if (i + 1 >= args.size())
                return wrong(a + QStringLiteral(" needs a value"));
            // The value is consumed here, so it is never taken as a file name.
            const QString v = args.at(++i);
            if (a == QLatin1String("--map")) {
                if (!parseMap(v, s))
                    return wrong(QStringLiteral("--map takes up to four 0-based column numbers: ") + v);
            } else {
                bool ok = false;
                s.addrNum = v.toInt(&ok);
                if (!ok || s.addrNum < 1 || s.addrNum > 4)
                    return wrong(QStringLiteral("--addr-num takes 1 to 4: ") + v);
            }
        } else if (a == QLatin1String("--kakomu") || a == QLatin1String("--no-kakomu")) {
            s.kakomu = a == QLatin1String("--kakomu");
        } else if (a == QLatin1String("--dedup") || a == QLatin1String("--no-dedup")) {
            s.dedup = a == QLatin1String("--dedup");
        } else if (a == QLatin1String("--has-title") || a == QLatin1String("--no-title")) {
            s.hasTitle = a == QLatin1String("--has-title");
        } else if (a.startsWith(QLatin1String("--"))) {
            // Any other word starting with "--" is refused, "--help" among them; the other words
            // are collected in order, the job file first and the CSV file second.
            return wrong(QStringLiteral("unknown option ") + a);
        } else {
            files.append(a);
        }
    }
    if (files.size() != 2)
        return wrong(QStringLiteral("a job file and a CSV file are needed"));
    // Checked only after every option, so --map may supply the number column that the ini left
    // unmapped.
    if (s.columns[DestField::TelNo] < 0)
        return wrong(QStringLiteral("the number column is not mapped (--map or CSV/SELECTED): ") +
                     CsvImportText::NumberRequired);
    const QString &jobFile = files.at(0);
    const QString &csvFile = files.at(1);

    // The job file: a regular file (or none yet, then it is made), never one a run holds.
    const FileKind::Kind jobKind = FileKind::of(jobFile);
    // Any kind other than a regular file or a missing one is refused with exit status 1 before
    // anything is locked or read.
    if (jobKind != FileKind::Kind::Regular && jobKind != FileKind::Kind::Missing) {
        err << prefix << FileKind::notRegularMessage(QDir::toNativeSeparators(jobFile), jobKind) << '\n';
        return 1;
    }
    // A link whose target does not exist counts as Missing, but it is refused rather than created.
    if (jobKind == FileKind::Kind::Missing && QFileInfo(jobFile).isSymLink()) {
        err << prefix << jobFile << ": a symbolic link to a file that does not exist\n";
        return 1;
    }
    // Only a Busy result refuses the import; the lock lives until importCommand returns, so it
    // covers the load, the import and the save.
    TJobFileLock lock(jobFile);
    if (lock.tryLock() == TJobFileLock::Result::Busy) {
        err << prefix << jobFile << ": the job is being sent (" << lock.holder() << " holds "
            << lock.lockFile() << "); nothing was changed, import after the run\n";
        return 1;
    }

    std::unique_ptr<TPeltoTelObject> job;
    // Tested after the lock is taken; a missing job file starts as an empty job, which the save
    // then creates.
    if (QFileInfo::exists(jobFile)) {
        try {
            job = TPeltoTelObject::Load(jobFile);
        } catch (const EJobError &e) {
            err << prefix << jobFile << ": " << e.Message() << '\n';
            return 1;
        }
    } else {
        job = std::make_unique<TPeltoTelObject>();
    }

    TCsvSource source;
    QString error;
    // A CSV that cannot be read ends the import before the job is touched.
    if (!source.load(csvFile, &error)) {
        err << prefix << csvFile << ": " << error << '\n';
        return 1;
    }
    // ImportCsv appends the rows through this target; RecountJobTotals runs after it and before
    // the save.
    TJobDestinations target(*job);
    const TCsvImportResult r = ImportCsv(source, s, target);
    RecountJobTotals(*job);
    try {
        // A failed save exits with status 1 and prints none of the counts.
        job->SaveToFile(jobFile);
    } catch (const EJobError &e) {
        err << prefix << jobFile << ": " << e.Message() << '\n';
        return 1;
    }
    // The counts appear only after a successful save; "without a usable number" is a part of
    // "imported", not a skipped group.
    out << "read:                      " << r.read << " lines"
        << (r.header ? QStringLiteral(" (the first holds column names)") : QString()) << '\n'
        << "imported:                  " << r.imported << '\n'
        << "  without a usable number: " << r.unusableNumber << '\n'
        << "skipped as blank:          " << r.blank << '\n'
        << "skipped as duplicates:     " << r.duplicates << '\n'
        << "skipped without a number:  " << r.withoutNumber << '\n';
    // Printed only when some lines held bytes that are not Shift_JIS.
    if (r.undecodable)
        out << "lines with bytes that are not Shift_JIS: " << r.undecodable << '\n';
    out << "destinations in the job:   " << job->Count() << '\n';
    return 0;
}

} // namespace

int JobImportCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    // Running out of memory anywhere in the import becomes exit status 1; out is flushed first so
    // what it already holds comes out before the message.
    try {
        return importCommand(args, out, err);
    } catch (const std::bad_alloc &) {
        // the job file is replaced only after the new one is complete: it is as it was
        out.flush();
        err << "peltosms-tool job import: not enough memory for this import; the job file was not changed\n";
        return 1;
    }
}

void PrintJobImportUsage(QTextStream &out)
{
    // The same text the argument errors print, without the error prefix.
    out << ImportUsage;
}
