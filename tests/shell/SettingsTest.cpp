#include "shell/Settings.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kavelo::shell {
namespace {

using platform::Result;

Result<Settings> parse(const QStringList& lines)
{
    return parseSettings(test::sjisLines(lines), QStringLiteral("/prog"), QStringLiteral("KAVELO.ini"));
}

TEST(Settings, KeysAndValuesAsTheFileStatesThem)
{
    struct Case
    {
        const char* what;
        QStringList lines;
        QString db;
        QString data;
    };
    const Case cases[] = {
        {"blanks around key and value",
         {QStringLiteral("  DATA  =  D:\\HT\\  ")},
         QString(),
         QStringLiteral("D:\\HT\\")},
        {"lower-case key sets nothing", {QStringLiteral("data=D:\\HT\\")}, QString(), QString()},
        {"value keeps further =", {QStringLiteral("DBname=a=b")}, QStringLiteral("a=b"), QString()},
        {"last occurrence wins",
         {QStringLiteral("DATA=first/"), QStringLiteral("DATA=second/")},
         QString(),
         QStringLiteral("second/")},
        {"DATA= alone is empty", {QStringLiteral("DATA=x/"), QStringLiteral("DATA=")}, QString(), QString()},
        {"sections and comments are ignored",
         {QStringLiteral("[Paths]"), QStringLiteral(";DATA=commented/"), QStringLiteral("DBname = /db/MasterConv.db")},
         QStringLiteral("/db/MasterConv.db"),
         QString()},
        {"junk lines are ignored",
         {QStringLiteral("%%%%"), QStringLiteral(""), QStringLiteral("=orphan value"), QStringLiteral("DATA=/d/")},
         QString(),
         QStringLiteral("/d/")},
        {"full-width blanks stay",
         {QStringLiteral("DATA=\u3000/d/\u3000")},
         QString(),
         QStringLiteral("\u3000/d/\u3000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Settings> s = parse(c.lines);
        ASSERT_OK(s);
        EXPECT_EQ(s->DBPath, c.db);
        EXPECT_EQ(s->DataRoot, c.data);
    }
}

TEST(Settings, OptionalKeysHaveDefaultsAndTheirOwnRules)
{
    Result<Settings> defaults = parse({QStringLiteral("DBname=/x/db"), QStringLiteral("DATA=/x/")});
    ASSERT_OK(defaults);
    EXPECT_EQ(defaults->importDb, QStringLiteral("/prog/HT/0000/MasterConv.db"));
    EXPECT_EQ(defaults->importDir, QStringLiteral("/prog/HT/0000/rcv/"));
    EXPECT_EQ(defaults->listenAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(defaults->listenPort, 47100);
    EXPECT_EQ(defaults->maxFileSize, 67108864);
    EXPECT_EQ(defaults->maxSessions, 16);
    EXPECT_EQ(defaults->maxStartups, 32);
    EXPECT_TRUE(defaults->serialPort.isEmpty());
    EXPECT_EQ(defaults->serialBaud, 115200);
    EXPECT_FALSE(defaults->serialRtsCts);
    EXPECT_EQ(defaults->statusAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(defaults->statusPort, 47180);
    EXPECT_EQ(defaults->httpsPort, 47143);
    EXPECT_TRUE(defaults->tlsCertificate.isEmpty());
    EXPECT_FALSE(defaults->requireTerminalKeys);
    EXPECT_TRUE(defaults->warnings.isEmpty());

    Result<Settings> set = parse({QStringLiteral("ImportDB = /i/db"),
                                  QStringLiteral("ImportDir=/i/rcv/"),
                                  QStringLiteral("ListenAddress=0.0.0.0"),
                                  QStringLiteral("ListenPort=5000"),
                                  QStringLiteral("MaxFileSize=1024"),
                                  QStringLiteral("importdb=/ignored"),
                                  QStringLiteral("MaxSessions=4"),
                                  QStringLiteral("MaxStartups=8"),
                                  QStringLiteral("SerialPort=/dev/ttyUSB0"),
                                  QStringLiteral("SerialBaud=9600"),
                                  QStringLiteral("SerialFlow=rtscts"),
                                  QStringLiteral("StatusPort=0"),
                                  QStringLiteral("StatusAddress=0.0.0.0"),
                                  QStringLiteral("StatusAllowFrom=10.0.0.0/8"),
                                  QStringLiteral("HttpsPort=0"),
                                  QStringLiteral("TlsCertificate=/etc/k/c.pem"),
                                  QStringLiteral("TlsKey=/etc/k/k.pem"),
                                  QStringLiteral("RequireTerminalKeys=yes")});
    ASSERT_OK(set);
    EXPECT_EQ(set->importDb, QStringLiteral("/i/db"));
    EXPECT_EQ(set->importDir, QStringLiteral("/i/rcv/"));
    EXPECT_EQ(set->listenAddress, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(set->listenPort, 5000);
    EXPECT_EQ(set->maxFileSize, 1024);
    EXPECT_EQ(set->maxSessions, 4);
    EXPECT_EQ(set->maxStartups, 8);
    EXPECT_EQ(set->serialPort, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(set->serialBaud, 9600);
    EXPECT_TRUE(set->serialRtsCts);
    EXPECT_EQ(set->statusPort, 0);
    EXPECT_EQ(set->statusAddress, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(set->statusAllowFrom, QStringLiteral("10.0.0.0/8"));
    EXPECT_EQ(set->httpsPort, 0);
    EXPECT_EQ(set->tlsCertificate, QStringLiteral("/etc/k/c.pem"));
    EXPECT_EQ(set->tlsKey, QStringLiteral("/etc/k/k.pem"));
    EXPECT_TRUE(set->requireTerminalKeys);
}

TEST(Settings, BadNumbersNameTheLine)
{
    Result<Settings> port = parse({QStringLiteral("DATA=/d/"), QStringLiteral("ListenPort=http")});
    ASSERT_FALSE(port.isOk());
    EXPECT_TRUE(port.status().message().startsWith(QStringLiteral("KAVELO.ini, line 2: ListenPort=http")))
        << port.status().message().toStdString();
    EXPECT_FALSE(parse({QStringLiteral("ListenPort=70000")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("MaxFileSize=-1")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("MaxSessions=0")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("MaxStartups=many")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("SerialFlow=xonxoff")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("SerialBaud=fast")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("HttpsPort=443s")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("RequireTerminalKeys=true")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("TlsCertificate=/c.pem")}).isOk()); // without its key
}

TEST(Settings, ServerDatabaseKeys)
{
    Result<Settings> defaults = parse({QStringLiteral("DBname=postgresql://store12@db.example/kavelo")});
    ASSERT_OK(defaults);
    EXPECT_EQ(defaults->dbSchema, QStringLiteral("public"));
    EXPECT_EQ(defaults->dbLockWait, 30);
    EXPECT_TRUE(defaults->warnings.filter(QStringLiteral("password")).isEmpty());

    Result<Settings> set = parse({QStringLiteral("DBSchema = 店舗12"),
                                  QStringLiteral("DBLockWait=0"),
                                  QStringLiteral("ImportDB=postgres://store12:s3cret@db.example/kavelo")});
    ASSERT_OK(set);
    EXPECT_EQ(set->dbSchema, QStringLiteral("店舗12"));
    EXPECT_EQ(set->dbLockWait, 0);
    // The password is warned about, never repeated.
    ASSERT_EQ(set->warnings.filter(QStringLiteral("ImportDB carries a password")).size(), 1);
    EXPECT_TRUE(set->warnings.filter(QStringLiteral("s3cret")).isEmpty());

    Result<Settings> empty = parse({QStringLiteral("DATA=/d/"), QStringLiteral("DBSchema=")});
    ASSERT_FALSE(empty.isOk());
    EXPECT_TRUE(
        empty.status().message().startsWith(QStringLiteral("KAVELO.ini, line 2: DBSchema= is not a schema name")))
        << empty.status().message().toStdString();
    EXPECT_FALSE(parse({QStringLiteral("DBSchema=") + QString(22, u'店')}).isOk()); // 66 bytes: the server cuts at 63
    EXPECT_FALSE(parse({QStringLiteral("DBLockWait=3601")}).isOk());
}

TEST(Settings, DataWithoutTrailingSeparatorIsUsedAsItStandsWithAWarning)
{
    Result<Settings> s = parse({QStringLiteral("DBname=/x/db"), QStringLiteral("DATA=/x/HT")});
    ASSERT_OK(s);
    EXPECT_EQ(s->DataRoot, QStringLiteral("/x/HT"));
    ASSERT_EQ(s->warnings.size(), 1);
    EXPECT_TRUE(s->warnings.first().contains(QStringLiteral("/x/HT0001")));
}

TEST(Settings, InvalidShiftJisNamesTheLine)
{
    QByteArray content = test::sjisLines({QStringLiteral("DBname=/db")}) + QByteArray("DATA=\x81\x20\r\n");
    Result<Settings> s = parseSettings(content, QStringLiteral("/prog"), QStringLiteral("/prog/KAVELO.ini"));
    ASSERT_FALSE(s.isOk());
    EXPECT_TRUE(s.status().message().startsWith(QStringLiteral("/prog/KAVELO.ini, line 2:")));
}

TEST(Settings, EditorsEncodingsAndLinesThatDoNotDecode)
{
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray utf8Comment = QStringLiteral("; 店舗の設定\r\n").toUtf8();
    struct Case
    {
        const char* what;
        QByteArray content;
        QString data;    // when it parses
        QString warning; // a warning containing this, when not empty
        QString error;   // the error's start, when it fails
    };
    const Case cases[] = {
        {"UTF-8 with a byte order mark",
         bom + QStringLiteral("DATA=/店舗/HT/\r\n").toUtf8(),
         QStringLiteral("/店舗/HT/"),
         {},
         {}},
        {"a UTF-8 comment in a Windows-31J file is ignored",
         utf8Comment + test::sjisLines({QStringLiteral("DATA=/ハンディ/")}),
         QStringLiteral("/ハンディ/"),
         QStringLiteral("KAVELO.ini, line 1: not valid Windows-31J (Shift-JIS) text"),
         {}},
        {"an unknown key with bytes that decode to nothing is ignored",
         QByteArray("Note=\x82\r\nDATA=/d/\r\n"),
         QStringLiteral("/d/"),
         QStringLiteral("line 1:"),
         {}},
        {"a read key's UTF-8 value without the mark names the line and the cure",
         test::sjisLines({QStringLiteral("DBname=/db")}) + QStringLiteral("DATA=/店舗/\r\n").toUtf8(),
         {},
         {},
         QStringLiteral("KAVELO.ini, line 2: not valid Windows-31J (Shift-JIS) text (it is UTF-8: a UTF-8 settings "
                        "file must start with a byte order mark)")},
        {"after the mark, a read key must be UTF-8",
         bom + QByteArray("DATA=\x82\xA0\r\n"),
         {},
         {},
         QStringLiteral("KAVELO.ini, line 1: not valid UTF-8 text")},
        {"UTF-16 is refused",
         QByteArray::fromHex("fffe44004100540041003d002f00"),
         {},
         {},
         QStringLiteral("KAVELO.ini, line 1: UTF-16")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Settings> s = parseSettings(c.content, QStringLiteral("/prog"), QStringLiteral("KAVELO.ini"));
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(s.isOk());
            EXPECT_TRUE(s.status().message().startsWith(c.error)) << s.status().message().toStdString();
            continue;
        }
        ASSERT_OK(s);
        EXPECT_EQ(s->DataRoot, c.data);
        if (!c.warning.isEmpty()) {
            EXPECT_TRUE(s->warnings.join(u'|').contains(c.warning)) << s->warnings.join(u'|').toStdString();
        }
    }
}

TEST(Settings, LogRotationKeys)
{
    Result<Settings> defaults = parse({QStringLiteral("DATA=/d/")});
    ASSERT_OK(defaults);
    EXPECT_EQ(defaults->logMaxBytes, 10 * 1024 * 1024);
    EXPECT_EQ(defaults->logKeep, 5);
    Result<Settings> set = parse({QStringLiteral("LogMaxBytes=1000"), QStringLiteral("LogKeep=0")});
    ASSERT_OK(set);
    EXPECT_EQ(set->logMaxBytes, 1000);
    EXPECT_EQ(set->logKeep, 0);
    EXPECT_FALSE(parse({QStringLiteral("LogMaxBytes=10M")}).isOk());
    EXPECT_FALSE(parse({QStringLiteral("LogKeep=100")}).isOk());
}

TEST(Settings, ReadSettingsReadsShiftJisJapanesePathsFromTheProgramFolder)
{
    QTemporaryDir dir;
    const QString ini = QDir(dir.path()).filePath(QStringLiteral("KAVELO.ini"));
    test::writeFile(ini,
                    test::sjisLines({QStringLiteral("DBname=/データ/ハンディ/MasterConv.db"),
                                     QStringLiteral("DATA=/データ/ハンディ/表ソ/")}));
    Result<Settings> s = ReadSettings(dir.path());
    ASSERT_OK(s);
    EXPECT_EQ(s->DBPath, QStringLiteral("/データ/ハンディ/MasterConv.db"));
    EXPECT_EQ(s->DataRoot, QStringLiteral("/データ/ハンディ/表ソ/"));
    EXPECT_EQ(s->programFolder, dir.path());
}

TEST(Settings, MissingSettingsFileIsAnErrorNamingThePath)
{
    QTemporaryDir dir;
    Result<Settings> s = ReadSettings(dir.path());
    ASSERT_FALSE(s.isOk());
    EXPECT_TRUE(s.status().message().contains(QDir(dir.path()).filePath(QStringLiteral("KAVELO.ini"))));
}

} // namespace
} // namespace kavelo::shell
