#include "support/PgTestServer.h"

#include "db/PgStore.h"
#include "masters/Masters.h"
#include "platform/Database.h"
#include "support/TestSupport.h"

namespace kavelo::test {
namespace {

using masters::MasterDefinition;

// The schema's tables, columns (name, type, collation) and indexes as the catalog lists them.
QStringList catalogOf(TestSchema& schema)
{
    auto result = schema.admin().query(
        QStringLiteral("SELECT c.relname || ' ' || c.relkind::text || ' ' || coalesce(a.attname || ':' || "
                       "format_type(a.atttypid, a.atttypmod) || ':' || coalesce(co.collname, ''), "
                       "pg_get_indexdef(c.oid)) "
                       "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND c.relkind = 'r' "
                       "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
                       "WHERE n.nspname = $1 ORDER BY 1"),
        {schema.name().toUtf8()});
    EXPECT_OK(result);
    QStringList lines;
    for (int row = 0; result.isOk() && row < (*result)->rows(); ++row) {
        lines << (*result)->text(row, 0);
    }
    return lines;
}

TEST(PgSchemaTest, InitCreatesTheTablesAndIndexesOnceAndARerunChangesNothing)
{
    TestSchema schema;
    ASSERT_TRUE(schema.ready());
    auto store = schema.store();
    ASSERT_TRUE(store);
    const QStringList made = catalogOf(schema);
    for (const MasterDefinition* master : masters::allMasters()) {
        EXPECT_TRUE(made.contains(QStringLiteral("%1 r %2:text:C").arg(master->name, masters::kTerminalIdColumn)));
        EXPECT_TRUE(made.contains(QStringLiteral("%1 r kavelo_row:bigint:").arg(master->name)));
        for (const QString& column : master->columns) {
            EXPECT_TRUE(made.contains(QStringLiteral("%1 r %2:text:C").arg(master->name, column)))
                << column.toStdString();
        }
        for (const QString& index : {master->name + QStringLiteral("_terminal_key"),
                                     master->name + QStringLiteral("_key"),
                                     master->name + QStringLiteral("_pkey")}) {
            EXPECT_TRUE(std::any_of(made.begin(), made.end(), [&](const QString& line) {
                return line.startsWith(index + QStringLiteral(" i "));
            })) << index.toStdString();
        }
    }
    schema.exec(QStringLiteral("INSERT INTO %1 (\"有効区分\", \"分類コード\") VALUES ('1', '0012')")
                    .arg(schema.table(QStringLiteral("BUNMAS"))));
    schema.exec(QStringLiteral("DROP INDEX %1").arg(schema.table(QStringLiteral("SHOMAS_key"))));

    ASSERT_OK(store->ensureSchema());
    EXPECT_EQ(catalogOf(schema), made); // the missing index is back, nothing else changed
    EXPECT_EQ(schema.content(QStringLiteral("BUNMAS"), {QStringLiteral("分類コード")}),
              std::vector<QStringList>{{QStringLiteral("0012")}});
}

TEST(PgSchemaTest, ATableWithOtherColumnsIsRefusedNamingTableAndColumnAndNothingIsMade)
{
    struct Case
    {
        const char* columns;
        const char* named; // what the message must name
    };
    const Case cases[] = {
        {R"("端末ID" text, "有効区分" text, "店舗コード" text, "店舗名漢字" text, filler text, kavelo_row bigint
            GENERATED ALWAYS AS IDENTITY, note text)",
         "\"note\""},
        {R"("端末ID" text, "有効区分" text, "店舗コード" text, filler text, kavelo_row serial8)", "\"店舗名漢字\""},
        {R"("端末ID" text, "有効区分" text, "店舗コード" varchar(3), "店舗名漢字" text, filler text, kavelo_row
            bigserial)",
         "\"店舗コード\" is character varying(3)"},
        {R"("端末ID" text, "有効区分" text, "店舗コード" text, "店舗名漢字" text, filler text, kavelo_row bigint)",
         "\"kavelo_row\" has no default"},
        {R"("端末ID" text, "有効区分" text, "店舗コード" text, "店舗名漢字" text, filler text)", "\"kavelo_row\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        TestSchema schema;
        ASSERT_TRUE(schema.ready());
        schema.exec(QStringLiteral("CREATE SCHEMA %1").arg(platform::quoteIdentifier(schema.name())));
        schema.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                        .arg(schema.table(QStringLiteral("TENMAS")), QString::fromUtf8(c.columns)));
        const QStringList before = catalogOf(schema);

        auto store = db::PgStore::open(schema.location());
        ASSERT_OK(store);
        const platform::Status refused = (*store)->ensureSchema();
        ASSERT_FALSE(refused.isOk());
        EXPECT_TRUE(refused.message().contains(QStringLiteral("%1.TENMAS").arg(schema.name())))
            << refused.message().toStdString();
        EXPECT_TRUE(refused.message().contains(QString::fromUtf8(c.named))) << refused.message().toStdString();
        EXPECT_EQ(catalogOf(schema), before);
        // An update or import of the master is refused the same way.
        auto work = (*store)->beginImport(masters::storeMaster());
        ASSERT_FALSE(work.isOk());
        EXPECT_TRUE(work.status().message().contains(QString::fromUtf8(c.named)))
            << work.status().message().toStdString();
    }
}

TEST(PgSchemaTest, ADatabaseNotInUtf8IsRefusedAtConnecting)
{
    TestSchema schema;
    ASSERT_TRUE(schema.ready());
    auto exists = schema.admin().query(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'kavelo_latin1'"));
    ASSERT_OK(exists);
    if ((*exists)->rows() == 0) {
        // Another test process may make it at the same moment.
        static_cast<void>(schema.admin().exec(QStringLiteral(
            "CREATE DATABASE kavelo_latin1 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0")));
    }
    QString uri = testServerUri();
    uri.replace(QStringLiteral("/kavelo?"), QStringLiteral("/kavelo_latin1?"));
    auto store = db::PgStore::open({uri, schema.name(), 30});
    ASSERT_FALSE(store.isOk());
    EXPECT_TRUE(store.status().message().contains(QStringLiteral("encoded in LATIN1; KAVELO needs a UTF-8 database")))
        << store.status().message().toStdString();
    EXPECT_TRUE(store.status().message().contains(QStringLiteral("kavelo_latin1")))
        << store.status().message().toStdString();
}

TEST(PgSchemaTest, AServerThatCannotBeReachedIsReportedWithoutThePassword)
{
    auto store = db::PgStore::open({QStringLiteral("postgresql://store12:s3cret@/kavelo?host=/nonexistent/socket"),
                                    QStringLiteral("store12"),
                                    30});
    ASSERT_FALSE(store.isOk());
    EXPECT_TRUE(
        store.status().message().startsWith(QStringLiteral("postgresql://store12@/kavelo?host=/nonexistent/socket")))
        << store.status().message().toStdString();
    EXPECT_TRUE(store.status().message().contains(QStringLiteral("cannot connect")))
        << store.status().message().toStdString();
    EXPECT_FALSE(store.status().message().contains(QStringLiteral("s3cret"))) << store.status().message().toStdString();

    // A URI that libpq cannot read is named without its user part and parameters.
    auto unreadable =
        db::PgStore::open({QStringLiteral("postgresql://store12:s3cret@db.example/kavelo?password=s3cret&bad=1"),
                           QStringLiteral("store12"),
                           30});
    ASSERT_FALSE(unreadable.isOk());
    EXPECT_TRUE(
        unreadable.status().message().startsWith(QStringLiteral("postgresql://db.example/kavelo: cannot connect")))
        << unreadable.status().message().toStdString();
    EXPECT_FALSE(unreadable.status().message().contains(QStringLiteral("s3cret")))
        << unreadable.status().message().toStdString();
}

} // namespace
} // namespace kavelo::test
