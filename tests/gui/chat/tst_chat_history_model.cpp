/*
 * Checks that ChatHistoryModel::sync turns a changed conversation list into a few row operations
 * that leave the model with the rows rowsFor builds from nothing. The two sync tests change a
 * list, the current id or the date, pass all three to sync, then compare model.rows() with rowsFor
 * and with a SignalMirror that follows the model by its signals alone. A mirror takes its first
 * copy of the rows when it is built, so it has to be connected before the changes it should count.
 * Today's date is a parameter, so no result depends on the day of the run.
 */
#include "test_main.h"

#include "chat/chat_history_model.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>

namespace {

using Row = ChatHistoryModel::Row;

const QDate kToday(2026, 6, 10);

ConversationPtr conversation(const QString &id, int daysAgo, int count = 2, const QString &title = {})
{
    auto c = std::make_shared<Conversation>(ConversationMode::ask);
    c->id = id;
    c->title = title.isEmpty() ? QStringLiteral("Title ") + id : title;
    // Noon keeps the date at exactly kToday minus daysAgo. No messages are added to the
    // conversation, so the count a row shows has to come from storedMessageCount.
    c->updatedAt = QDateTime(kToday.addDays(-daysAgo), QTime(12, 0));
    c->storedMessageCount = count;
    return c;
}

// A copy of the rows kept only from the model's signals, as a view keeps them: if the signals
// describe the changes right, it ends up where the model is.
class SignalMirror : public QObject {
public:
    QList<Row> rows;
    int resets = 0;
    int inserts = 0;
    int removals = 0;
    int moves = 0;
    int changes = 0;

    explicit SignalMirror(ChatHistoryModel *model) : _model(model)
    {
        // The starting rows are copied directly; after this only the slots below change them.
        rows = model->rows();
        // The rows are read back while the signal is being delivered, so the model's data must
        // match this one operation at that moment, not a later state. Going upwards puts each row
        // behind the one before it: first 1 and last 2 fill row 1, then row 2.
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            ++inserts;
            for (int i = first; i <= last; ++i)
                rows.insert(i, read(i));
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            ++removals;
            rows.remove(first, last - first + 1);
        });
        // Qt gives the destination in the numbering from before the move. Once the block is taken
        // out, a target below it shifts up by the block's size: rows 1 to 2 moved to destination 5
        // go back in at 5 - 2 = 3. A target above the block stays as it is.
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int start, int end, const QModelIndex &, int destination) {
                    ++moves;
                    const QList<Row> moving = rows.mid(start, end - start + 1);
                    rows.remove(start, end - start + 1);
                    const int at = destination > end ? destination - int(moving.size()) : destination;
                    for (int i = 0; i < moving.size(); ++i)
                        rows.insert(at + i, moving[i]);
                });
        // Counts signals, not rows: one signal for rows 3 to 5 adds 1.
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            ++changes;
            for (int i = from.row(); i <= to.row(); ++i)
                rows[i] = read(i);
        });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            ++resets;
            rows.clear();
            for (int i = 0; i < _model->rowCount(); ++i)
                rows.append(read(i));
        });
    }
    int structural() const { return inserts + removals + moves + resets; }
    void clearCounts() { resets = inserts = removals = moves = changes = 0; }

private:
    // Builds a Row from the model's roles alone, as a view would see it. A header has no
    // conversation id to serve as key, so its key is made from the label behind the character
    // 0x1f, which keeps it apart from the ids.
    Row read(int i) const
    {
        const QModelIndex at = _model->index(i);
        Row row;
        row.kind = ChatHistoryModel::Kind(at.data(ChatHistoryModel::kindRole).toInt());
        row.text = at.data(ChatHistoryModel::textRole).toString();
        row.count = at.data(ChatHistoryModel::countRole).toInt();
        row.current = at.data(ChatHistoryModel::currentRole).toBool();
        row.key = row.kind == ChatHistoryModel::Kind::header ? QChar(0x1f) + row.text
                                                             : at.data(ChatHistoryModel::conversationIdRole).toString();
        return row;
    }

    ChatHistoryModel *_model;
};

// Gives rows a readable form for failure messages: a header becomes [label count], a conversation
// key:title:count, with a star on the current one.
QString describe(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &r : rows)
        out << (r.kind == ChatHistoryModel::Kind::header
                    ? QStringLiteral("[%1 %2]").arg(r.text).arg(r.count)
                    : QStringLiteral("%1:%2:%3%4").arg(r.key, r.text).arg(r.count).arg(r.current ? "*" : ""));
    return out.join(' ');
}

} // namespace

class TestChatHistoryModel : public QObject {
    Q_OBJECT

private slots:
    // The rows a full rebuild shows: headers with counts, rows in list order, the current one marked.
    void rebuildRows()
    {
        // The dates are mixed on purpose: a and d are both of today but stand first and last in
        // the list, so the rows have to be gathered by group while a stays ahead of d.
        const QList<ConversationPtr> list{conversation("a", 0), conversation("b", 5), conversation("c", 1),
                                          conversation("d", 0, 7)};
        QCOMPARE(describe(ChatHistoryModel::rowsFor(list, QStringLiteral("d"), kToday)),
                 QStringLiteral("[今天 2] a:Title a:2 d:Title d:7* [昨天 1] c:Title c:2 [更早 1] b:Title b:2"));
        QVERIFY(ChatHistoryModel::rowsFor({}, QString(), kToday).isEmpty());
    }

    // The usual changes, each with the fewest row operations a view has to follow.
    void changesAreRowOperations_data()
    {
        // Only inserts, removals and moves have columns. New header counts, titles and current
        // marks reach the mirror as dataChanged, whose number is checked for "none" alone.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("moves");
        QTest::newRow("nothing changed (a streamed chunk)") << "none" << 0 << 0 << 0;
        QTest::newRow("new conversation saved at the top") << "prepend" << 1 << 0 << 0;
        // The new header and its first conversation are neighbours, so they go in as one insertion
        // of two rows.
        QTest::newRow("first conversation of the day") << "firstToday" << 1 << 0 << 0;
        // The row leaves the last group for the end of today's, since its place in the list is
        // behind t0 to t2.
        QTest::newRow("old conversation answered") << "answerOld" << 0 << 0 << 1;
        QTest::newRow("today's conversation answered") << "answerToday" << 0 << 0 << 0;
        QTest::newRow("sent: the count grows") << "send" << 0 << 0 << 0;
        QTest::newRow("another conversation opened") << "open" << 0 << 0 << 0;
        QTest::newRow("one deleted") << "deleteOne" << 0 << 1 << 0;
        // Header and conversations are rows 0 to 3, one unbroken range and so one removal.
        QTest::newRow("a whole group deleted") << "deleteGroup" << 0 << 1 << 0;
        // The header of today goes. The header of yesterday moves up above t0, and the last header
        // moves up above y0, which now belongs to the older group: one removal and two moves, with
        // no conversation row moved.
        QTest::newRow("midnight passed") << "midnight" << 0 << 1 << 2;
        // The first and last headers are kept. Rows 1 to 5 between them and the 30 rows after the
        // last one are two removals; agent1 and agent2 are two insertions.
        QTest::newRow("other mode") << "otherMode" << 2 << 2 << 0;
    }
    void changesAreRowOperations()
    {
        QFETCH(QString, change);
        QFETCH(int, inserts);
        QFETCH(int, removals);
        QFETCH(int, moves);
        QList<ConversationPtr> list;
        // List places 0 to 2 are t0 to t2, 3 is y0 and 4 to 33 are o0 to o29, so list[20] below is
        // o16.
        for (int i = 0; i < 3; ++i)
            list << conversation(QStringLiteral("t%1").arg(i), 0);
        list << conversation(QStringLiteral("y0"), 1);
        for (int i = 0; i < 30; ++i)
            list << conversation(QStringLiteral("o%1").arg(i), 2 + i);
        QString current = QStringLiteral("t1");
        QDate today = kToday;
        // Leaves no conversation of today, so the header for today is missing before the change.
        if (change == QLatin1String("firstToday"))
            list.erase(list.begin(), list.begin() + 3);

        ChatHistoryModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first fill comes before the mirror is connected, so its signals are not counted.
        model.sync(list, current, today);
        SignalMirror mirror(&model);

        if (change == QLatin1String("prepend") || change == QLatin1String("firstToday")) {
            list.prepend(conversation(QStringLiteral("new"), 0));
        } else if (change == QLatin1String("answerOld")) {
            // The pipeline stamps it and keeps its place in the list.
            list[20]->updatedAt = QDateTime(today, QTime(13, 0));
            list[20]->storedMessageCount += 2;
        } else if (change == QLatin1String("answerToday")) {
            list[2]->updatedAt = QDateTime(today, QTime(14, 0));
            list[2]->title = QStringLiteral("Renamed");
        } else if (change == QLatin1String("send")) {
            list[1]->storedMessageCount += 2;
        } else if (change == QLatin1String("open")) {
            // Opened: the entry is replaced by the loaded conversation, which becomes current.
            auto loaded = std::make_shared<Conversation>(*list[10]);
            // A new object with the same id. Rows have to be matched by id, not by pointer, or
            // this would show as a removal and an insertion.
            list[10] = loaded;
            current = loaded->id;
        } else if (change == QLatin1String("deleteOne")) {
            list.removeAt(15);
        } else if (change == QLatin1String("deleteGroup")) {
            list.erase(list.begin(), list.begin() + 3);
        } else if (change == QLatin1String("midnight")) {
            today = today.addDays(1);
        } else if (change == QLatin1String("otherMode")) {
            list = {conversation(QStringLiteral("agent1"), 0), conversation(QStringLiteral("agent2"), 9)};
            current.clear();
        }
        // Most changes above edit the very objects the model was given before, so sync can only
        // notice them against the row values it kept. It returns true if anything differed.
        const bool changed = model.sync(list, current, today);
        QCOMPARE(changed, change != QLatin1String("none"));
        QCOMPARE(model.rows(), ChatHistoryModel::rowsFor(list, current, today));
        QCOMPARE(describe(mirror.rows), describe(model.rows()));
        QCOMPARE(mirror.resets, 0);
        QCOMPARE(mirror.inserts, inserts);
        QCOMPARE(mirror.removals, removals);
        QCOMPARE(mirror.moves, moves);
        if (change == QLatin1String("none"))
            QCOMPARE(mirror.changes, 0);
    }

    // Random runs of inserts, moves, removals and edits: after every step the rows are those of a
    // full rebuild, and the signals alone lead a view there.
    void randomEditsMatchARebuild_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 7u, 42u, 1234u, 99991u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }
    void randomEditsMatchARebuild()
    {
        QFETCH(quint32, seed);
        // A constant seed repeats the same run, so a failing row of the table can be replayed.
        QRandomGenerator random(seed);
        QList<ConversationPtr> list;
        int next = 0;
        // Ids are numbered on and never used twice. Dates count from kToday, so once case 8 has
        // moved today on, a conversation made with 0 days can head the list and still belong to an
        // older group.
        const auto make = [&](int daysAgo) {
            return conversation(QStringLiteral("c%1").arg(next++), daysAgo, random.bounded(1, 40));
        };
        for (int i = 0; i < 40; ++i)
            list << make(int(random.bounded(0, 6)));
        QString current;
        QDate today = kToday;
        ChatHistoryModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Connected while the model is empty, so even the first fill has to arrive as insertions
        // and not as a reset.
        SignalMirror mirror(&model);
        for (int step = 0; step < 400; ++step) {
            const int size = int(list.size());
            const int at = size ? int(random.bounded(size)) : 0;
            switch (random.bounded(11)) {
            case 0:
                list.prepend(make(0));
                break;
            case 1: // answered: stamped now, in place
                if (size) {
                    list[at]->updatedAt = QDateTime(today, QTime(12, 0));
                    list[at]->storedMessageCount += 2;
                }
                break;
            case 2:
                if (size)
                    list.removeAt(at);
                break;
            case 3: // several at once, as a group deletion does
                for (int k = 0; k < 5 && !list.isEmpty(); ++k)
                    list.removeAt(random.bounded(int(list.size())));
                break;
            case 4:
                if (size)
                    list[at]->title = QStringLiteral("Title %1").arg(random.bounded(1000));
                break;
            case 5:
                // Empty about one time in four. After a removal, current may also name a
                // conversation that is no longer listed; then no row is marked.
                current = size && random.bounded(4) ? list[at]->id : QString();
                break;
            case 6:
                if (size)
                    list[at] = std::make_shared<Conversation>(*list[at]);
                break;
            case 7: // reordered, as a list read again is sorted
                if (size > 1)
                    list.move(at, int(random.bounded(size)));
                break;
            case 8:
                // Rare, so that a run of 400 steps passes only a few midnights and the groups of
                // today and yesterday stay in use.
                if (random.bounded(10) == 0)
                    today = today.addDays(1);
                break;
            case 9:
                // A whole new list with new ids: only headers can be carried over from the rows
                // before.
                if (random.bounded(20) == 0) {
                    list.clear();
                    for (int i = 0; i < 25; ++i)
                        list << make(int(random.bounded(0, 4)));
                }
                break;
            case 10: // shuffled in part: a few far moves at once
                for (int k = 0; k < 3 && size > 1; ++k)
                    list.move(int(random.bounded(size)), int(random.bounded(size)));
                break;
            }
            // One sync takes in all that the step changed, so cases 3 and 10 hand it several
            // differences at once.
            model.sync(list, current, today);
            const QList<Row> rebuilt = ChatHistoryModel::rowsFor(list, current, today);
            QCOMPARE(model.rows(), rebuilt);
            QCOMPARE(mirror.rows, rebuilt);
            QCOMPARE(mirror.resets, 0);
        }
    }

    void groupIdsAndRowOf()
    {
        ChatHistoryModel model;
        // The rows become: header 0, a 1, c 2, header 3, b 4, d 5. groupIds takes the row of a
        // header, not the number of a group.
        model.sync({conversation("a", 0), conversation("b", 3), conversation("c", 0), conversation("d", 4)}, "b", kToday);
        QCOMPARE(model.groupIds(0), (QStringList{"a", "c"}));
        QCOMPARE(model.groupIds(3), (QStringList{"b", "d"}));
        QVERIFY(model.groupIds(1).isEmpty()); // not a header
        QCOMPARE(model.rowOf("d"), 5);
        QCOMPARE(model.rowOf("zz"), -1);
    }
};

SOLVANE_TEST_MAIN(TestChatHistoryModel)
#include "tst_chat_history_model.moc"
