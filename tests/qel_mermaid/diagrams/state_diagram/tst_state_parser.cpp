/*
 * Feeds short state diagram sources to StateDiagramParser and compares the resulting model with
 * expected text. The helpers flatten a model's states, transitions and notes into one-line
 * strings, so a single QCOMPARE covers ids, labels, types and order together. Simple cases are
 * table rows run through parses() and fails(), while nested composites, text output and the size
 * limits have slots of their own, because they must look below the top level or build their source
 * in a loop.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "core/diagram_statement_limit.h"
#include "diagrams/state_diagram/state_parser.h"
#include "diagrams/state_diagram/state_seams_p.h"

// Qt Test runs the private slots as test functions. A slot whose name ends in _data is not a test:
// it fills the table for the slot with the same name before it, so the two names must change
// together.
class TestStateParser : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void fails_data();
    void fails();
    void composites();
    void textForms();
    void statementCapAndDeepNesting();
};

namespace {

// Cuts the "StateType." prefix, so "StateType.choice" becomes "choice". The text must begin with
// that prefix, since mid() drops the same number of characters whatever they are.
QString typeName(StateType t) { return stateTypeText(t).mid(QStringLiteral("StateType.").size()); }

// "A:simple; W=Waiting:simple; B:choice; C:simple(busy)"
QString statesOf(const QList<StateNode> &states)
{
    QStringList out;
    for (const StateNode &s : states) {
        QString text = s.id;
        // The label is printed just when it differs from the id. Start and end states have an
        // empty label, which is why they appear as "[*]=:start" with nothing between "=" and ":".
        if (s.label != s.id)
            text += QLatin1Char('=') + s.label;
        text += QLatin1Char(':') + typeName(s.type);
        // Tests for presence, not for content: a description that is set but empty would print as
        // "()", and so differ from a missing one.
        if (s.description)
            text += QLatin1Char('(') + *s.description + QLatin1Char(')');
        out << text;
    }
    return out.join(QStringLiteral("; "));
}

// Writes "A>B", or "A>B:go" with a label. The parentheses around the conditional are needed
// because + binds tighter than ?:.
QString transitionsOf(const QList<StateTransition> &transitions)
{
    QStringList out;
    for (const StateTransition &t : transitions)
        out << t.from + QLatin1Char('>') + t.to + (t.label ? QLatin1Char(':') + *t.label : QString());
    return out.join(QStringLiteral("; "));
}

// Writes "left A=text" or "right A=text" in model order; a position other than leftOf prints as
// right.
QString notesOf(const StateDiagramModel &m)
{
    QStringList out;
    for (const StateNote &n : m.notes)
        out << (n.position == StateNotePosition::leftOf ? QStringLiteral("left ") : QStringLiteral("right ")) +
                   n.stateId + QLatin1Char('=') + n.text;
    return out.join(QStringLiteral("; "));
}

} // namespace

// The values of a row must follow the order of the addColumn calls: source, states, transitions,
// notes. Qt Test reads the narrow literals as UTF-8 into the QString columns, which the rows in
// other scripts depend on.
void TestStateParser::parses_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("transitions");
    QTest::addColumn<QString>("notes");

    // With both a start and an end in one scope, "[*]" would name two states, so the ids get the
    // suffixes _start and _end, in the transitions too. The next two rows show that a lone start
    // or end keeps the plain "[*]".
    QTest::newRow("start and end in one scope") << "stateDiagram-v2\n[*] --> A\nA --> [*]"
                                                << "A:simple; [*]_start=:start; [*]_end=:end"
                                                << "[*]_start>A; A>[*]_end"
                                                << "";
    // The start state is listed after A although the source names it first. The header is also
    // accepted in capitals.
    QTest::newRow("start only moves to the end") << "STATEDIAGRAM\n[*] --> A"
                                                 << "A:simple; [*]=:start"
                                                 << "[*]>A"
                                                 << "";
    QTest::newRow("end only") << "stateDiagram\nA --> B\nB --> [*]"
                              << "A:simple; B:simple; [*]=:end"
                              << "A>B; B>[*]"
                              << "";
    QTest::newRow("comment after a transition") << "stateDiagram\nA --> B %% comment"
                                                << "A:simple; B:simple"
                                                << "A>B"
                                                << "";
    QTest::newRow("alias") << "stateDiagram\nstate \"Waiting for input\" as W\nW --> X"
                           << "W=Waiting for input:simple; X:simple"
                           << "W>X"
                           << "";
    // A is made as a simple state by the transition and then turned into a choice; it must stay
    // ahead of B rather than move to the end.
    QTest::newRow("stereotype replaces the state where it stands") << "stateDiagram\nA --> B\nstate A <<choice>>"
                                                                   << "A:choice; B:simple"
                                                                   << "A>B"
                                                                   << "";
    QTest::newRow("stereotype drops the description") << "stateDiagram\nC : busy\nstate C <<fork>>"
                                                      << "C:fork"
                                                      << ""
                                                      << "";
    // A second description is added on a new line instead of replacing the first, and a
    // description for an unknown id creates that state.
    QTest::newRow("descriptions add lines") << "stateDiagram\nA --> B\nB : first\nB : second\nN : new"
                                            << "A:simple; B:simple(first\nsecond); N:simple(new)"
                                            << "A>B"
                                            << "";
    QTest::newRow("labelled transition") << "stateDiagram\nIdle --> Busy : start job"
                                         << "Idle:simple; Busy:simple"
                                         << "Idle>Busy:start job"
                                         << "";
    QTest::newRow("note adds its state") << "stateDiagram\nnote right of A : check\nNOTE LEFT OF B : other"
                                         << "A:simple; B:simple"
                                         << ""
                                         << "right A=check; left B=other";
    // Braces on one line still make a composite, even with nothing between them. A and B belong to
    // Box and so must not show up in the top-level list.
    QTest::newRow("a composite on one line") << "stateDiagram-v2\nstate Empty { }\nstate Box {A --> B}\nEmpty --> Box"
                                             << "Empty:composite; Box:composite"
                                             << "Empty>Box"
                                             << "";
    // The source holds a backslash followed by the letter n, while the expected text holds a real
    // line break.
    QTest::newRow("a one-line note breaks at a written \\n")
        << "stateDiagram\nnote right of A : Reminder\\nafter 12 hours"
        << "A:simple"
        << ""
        << "right A=Reminder\nafter 12 hours";
    // Inside the note "X --> Y" is plain text, so neither X nor Y becomes a state. Lines lose
    // their indentation, and the closing line matches in any case and with extra spaces between
    // its words.
    QTest::newRow("a note over several lines holds them as text")
        << "stateDiagram\nnote left of A\nX --> Y\n  Reason: review<br>first\nEND  Note\nA --> B"
        << "A:simple; B:simple"
        << "A>B"
        << "left A=X --> Y\nReason: review\nfirst";
    QTest::newRow("a note never ended takes the rest as text") << "stateDiagram\nA --> B\nnote right of B\nC --> D"
                                                               << "A:simple; B:simple"
                                                               << "A>B"
                                                               << "right B=C --> D";

    // A line with another arrow is dropped whole: A, B, E and F do not even become bare states.
    QTest::newRow("other arrows are ignored") << "stateDiagram\nA -> B\nC --> D\nE ==> F"
                                              << "C:simple; D:simple"
                                              << "C>D"
                                              << "";
    // A state named alone is drawn, as "state A" declares it; title and direction declare nothing.
    QTest::newRow("bare state, title and direction") << "stateDiagram\ntitle Orders\ndirection LR\nstate A\nB --> C\nLone"
                                                     << "A:simple; B:simple; C:simple; Lone:simple"
                                                     << "B>C"
                                                     << "";
    QTest::newRow("lines before the header are ignored") << "%%{init: {}}%%\nA --> B\nstateDiagram-v2\nC --> D"
                                                         << "C:simple; D:simple"
                                                         << "C>D"
                                                         << "";
    QTest::newRow("start to end") << "stateDiagram\n[*] --> [*]"
                                  << "[*]_start=:start; [*]_end=:end"
                                  << "[*]_start>[*]_end"
                                  << "";
    // Names in any script, and line breaks where the source writes "<br>".
    QTest::newRow("Chinese states") << "stateDiagram-v2\n[*] --> 待机\n待机 --> 运行 : 启动\n运行 --> 待机 : 停止\n"
                                       "运行 : 正在处理\nnote right of 运行 : 最多十分钟"
                                    << "待机:simple; 运行:simple(正在处理); [*]=:start"
                                    << "[*]>待机; 待机>运行:启动; 运行>待机:停止"
                                    << "right 运行=最多十分钟";
    // The transition first makes the last state a simple one, and its block then turns it into a
    // composite in the same place. The two states inside it stay out of the top-level list.
    QTest::newRow("Japanese aliases, choice and composite")
        << "stateDiagram-v2\nstate \"注文を受付\" as 受付\nstate 判定 <<choice>>\n受付 --> 判定\n"
           "判定 --> 発送済み : 在庫あり\nstate 発送済み {\n  梱包 --> 配達中\n}"
        << "受付=注文を受付:simple; 判定:choice; 発送済み:composite"
        << "受付>判定; 判定>発送済み:在庫あり"
        << "";
    QTest::newRow("letters with marks, digits and underscores") << "stateDiagram\nनमस्ते_1 --> Ünïcödé2"
                                                                << "नमस्ते_1:simple; Ünïcödé2:simple"
                                                                << "नमस्ते_1>Ünïcödé2"
                                                                << "";
    // All spellings of the break tag, in either case and with or without the slash, give a line
    // break in aliases, transition labels, descriptions and notes alike.
    QTest::newRow("line breaks in labels") << "stateDiagram\nstate \"Waiting<br/>for input\" as W\n"
                                              "W --> X : key<br>pressed\nX : first<BR />second\n"
                                              "note left of X : a<br/>b"
                                           << "W=Waiting\nfor input:simple; X:simple(first\nsecond)"
                                           << "W>X:key\npressed"
                                           << "left X=a\nb";
    // One bad name discards the whole line, so C and D are missing too although their own names
    // are valid.
    QTest::newRow("punctuation is no name") << "stateDiagram\nA-B --> C\nD --> E.F\nG --> H"
                                            << "G:simple; H:simple"
                                            << "G>H"
                                            << "";
    // Style classes are read and dropped, also on transitions; the class lines themselves draw nothing.
    QTest::newRow("style classes") << "stateDiagram-v2\nclassDef bad fill:#f00,color:#fff\nA:::bad --> B:::ok : go\n"
                                      "C:::bad\nclass A, B bad\nB --> [*]:::x"
                                   << "A:simple; B:simple; C:simple; [*]=:end"
                                   << "A>B:go; B>[*]"
                                   << "";
    // Work and Rest live in Busy, so the top level sees Busy in their place. "Rest --> Idle"
    // becomes Busy>Idle, while "Work --> Busy" would run from Busy to itself and is left out.
    QTest::newRow("a state inside named at the top is the inner one")
        << "stateDiagram\nstate Busy {\nWork --> Rest\n}\nWork --> Busy\nRest --> Idle"
        << "Busy:composite; Idle:simple"
        << "Busy>Idle"
        << "";
}

void TestStateParser::parses()
{
    QFETCH(QString, source);
    QFETCH(QString, states);
    QFETCH(QString, transitions);
    QFETCH(QString, notes);
    const StateDiagramModel m = StateDiagramParser().parse(source);
    QCOMPARE(statesOf(m.states.values()), states);
    QCOMPARE(transitionsOf(m.transitions), transitions);
    QCOMPARE(notesOf(m), notes);
}

void TestStateParser::fails_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("empty") << "";
    QTest::newRow("no header") << "A --> B";
    // A header and a title are not enough; without a single state the parser must throw.
    QTest::newRow("header only") << "stateDiagram-v2\ntitle Nothing";
}

void TestStateParser::fails()
{
    QFETCH(QString, source);
    try {
        StateDiagramParser().parse(source);
        // Reached when parse() returns normally, which would otherwise let the row pass without
        // checking anything.
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        // The error text repeats the complete source after its first line, so the expected string
        // is built from the row itself.
        QCOMPARE(e.toString(), QStringLiteral("No state diagram states found in input:\n") + source);
    }
}

void TestStateParser::composites()
{
    const StateDiagramModel m = StateDiagramParser().parse(QStringLiteral(
        "stateDiagram-v2\n[*] --> Busy\nstate \"Very busy\" as Busy {\n  [*] --> Work\n  Work --> [*]\n  Work : typing\n"
        "  state Inner {\n    Deep --> Work : back\n  }\n  note right of Work : ignored\n"
        "  note left of Work\n    Reason: none\n    Work --> Idle\n  end note\n}\nBusy --> Done"));
    QCOMPARE(statesOf(m.states.values()), QStringLiteral("Busy=Very busy:composite; Done:simple; [*]=:start"));
    QCOMPARE(transitionsOf(m.transitions), QStringLiteral("[*]>Busy; Busy>Done"));
    // The comparison above has already returned on failure if Busy were missing, so the lookup can
    // be dereferenced here. The reference points into m, which must outlive it.
    const StateNode &busy = *m.states.find(QStringLiteral("Busy"));
    // The nested composite is a state of the outer one with its own states and transitions.
    QCOMPARE(statesOf(busy.children),
             QStringLiteral("Work:simple(typing); Inner:composite; [*]_start=:start; [*]_end=:end"));
    QCOMPARE(transitionsOf(busy.transitions), QStringLiteral("[*]_start>Work; Work>[*]_end"));
    const StateNode &inner = busy.children[1];
    // Inner gets a Work of its own although Busy already has one: a name used in a nested
    // composite is not looked up in the composite around it.
    QCOMPARE(statesOf(inner.children), QStringLiteral("Deep:simple; Work:simple"));
    QCOMPARE(transitionsOf(inner.transitions), QStringLiteral("Deep>Work:back"));
    // Notes inside stand beside the outermost composite.
    QCOMPARE(notesOf(m), QStringLiteral("right Busy=ignored; left Busy=Reason: none\nWork --> Idle"));

    // Concurrent regions: each "--" starts a region with its own start and end.
    const StateDiagramModel regions = StateDiagramParser().parse(
        QStringLiteral("stateDiagram-v2\nstate Active {\n[*] --> A\nA --> [*]\n--\n[*] --> B\n--\n[*] --> C\n}"));
    const StateNode &active = regions.states.values().first();
    // The first region has a start and an end and so uses _start and _end. Later regions add their
    // index, giving "[*]#1" and "[*]#2". The special states of all three regions come after A, B
    // and C.
    QCOMPARE(statesOf(active.children), QStringLiteral("A:simple; B:simple; C:simple; [*]_start=:start; "
                                                       "[*]_end=:end; [*]#1=:start; [*]#2=:start"));
    QCOMPARE(transitionsOf(active.transitions), QStringLiteral("[*]_start>A; A>[*]_end; [*]#1>B; [*]#2>C"));
    // Each state after the first "--" knows its region, start states too.
    QCOMPARE(active.regionOf, (QHash<QString, int>{{"B", 1}, {"C", 2}, {"[*]#1", 1}, {"[*]#2", 2}}));
    // Without a "--" nothing is recorded. States of a first region are absent as well, as A is
    // above, so a missing entry stands for region 0.
    QVERIFY(busy.regionOf.isEmpty());

    // A state made inside a composite and named again at the top is no second state: the top
    // level's transitions and notes meet the composite.
    const StateDiagramModel joined = StateDiagramParser().parse(
        QStringLiteral("stateDiagram-v2\n[*] --> Idle\nIdle --> Job\nstate Job {\n[*] --> Run\nRun --> Failed\n}\n"
                       "Failed --> Idle : reset\nnote left of Failed : logged"));
    QCOMPARE(statesOf(joined.states.values()), QStringLiteral("Idle:simple; Job:composite; [*]=:start"));
    // Failed sits inside Job, so "Failed --> Idle : reset" arrives as Job>Idle and keeps its
    // label.
    QCOMPARE(transitionsOf(joined.transitions), QStringLiteral("[*]>Idle; Idle>Job; Job>Idle:reset"));
    QCOMPARE(notesOf(joined), QStringLiteral("left Job=logged"));

    // Choice, alias and a state named alone inside a composite; a description written before.
    const StateDiagramModel kinds = StateDiagramParser().parse(
        QStringLiteral("stateDiagram-v2\nOuter : the outer one\nstate Outer {\nstate c <<choice>>\n"
                       "state \"Long name\" as L\nAlone\nstate Declared\nc --> L\n}"));
    const StateNode &outer = kinds.states.values().first();
    // Opening the block keeps a description written earlier, unlike a stereotype, which drops it.
    QCOMPARE(statesOf({outer}), QStringLiteral("Outer:composite(the outer one)"));
    QCOMPARE(statesOf(outer.children), QStringLiteral("c:choice; L=Long name:simple; Alone:simple; Declared:simple"));

    // A composite without its closing line takes in the rest; one of a known id replaces it in place.
    const StateDiagramModel open =
        StateDiagramParser().parse(QStringLiteral("stateDiagram\nA --> B\nstate A {\nX --> Y\nB --> C"));
    // B was first named at the top by "A --> B", but naming it again inside the open block leaves
    // it as a child of A alone.
    QCOMPARE(statesOf(open.states.values()), QStringLiteral("A:composite"));
    QCOMPARE(statesOf(open.states.find(QStringLiteral("A"))->children),
             QStringLiteral("X:simple; Y:simple; B:simple; C:simple"));
}

void TestStateParser::textForms()
{
    const StateDiagramModel m = StateDiagramParser().parse(QStringLiteral("stateDiagram\nA --> B : go\nB --> A"));
    // Labels are quoted in the text form, and a transition without one prints a bare null, so it
    // can't be confused with a label reading "null".
    QCOMPARE(m.states.values().first().toString(), QStringLiteral("StateNode(A: \"A\", StateType.simple)"));
    QCOMPARE(m.transitions[0].toString(), QStringLiteral("StateTransition(A -> B, \"go\")"));
    QCOMPARE(m.transitions[1].toString(), QStringLiteral("StateTransition(B -> A, null)"));
    QCOMPARE(stateNotePositionText(StateNotePosition::leftOf), QStringLiteral("StateNotePosition.leftOf"));
}

void TestStateParser::statementCapAndDeepNesting()
{
    QString nested = QStringLiteral("stateDiagram\n");
    for (int i = 0; i < 30; ++i)
        nested += QStringLiteral("state L%1 {\n").arg(i);
    nested += QStringLiteral("[*] --> Core\n");
    for (int i = 0; i < 30; ++i)
        nested += QStringLiteral("}\n");
    // Written after all 30 blocks are closed, so After lands at the top level only if every
    // closing brace ended exactly one scope.
    nested += QStringLiteral("L0 --> After");
    const StateDiagramModel m = StateDiagramParser().parse(nested);
    QCOMPARE(statesOf(m.states.values()), QStringLiteral("L0:composite; After:simple"));
    QCOMPARE(statesOf(m.states.values().first().children), QStringLiteral("L1:composite"));
    const StateNode *deepest = &m.states.values().first();
    // Follows the first child down from L0 and stops at L29, whose first child, Core, is not a
    // composite. The isEmpty() test must come first, as first() needs a non-empty list.
    while (!deepest->children.isEmpty() && deepest->children.first().type == StateType::composite)
        deepest = &deepest->children.first();
    QCOMPARE(statesOf(deepest->children), QStringLiteral("Core:simple; [*]=:start"));
    QString tooDeep = QStringLiteral("stateDiagram\n");
    for (int i = 0; i < 60; ++i)
        tooDeep += QStringLiteral("state L%1 {\n").arg(i);
    // The blocks are left open on purpose: an unclosed composite is accepted, as composites()
    // shows, and 61 statements are far below the cap. The exception therefore comes from the depth
    // of 60.
    QVERIFY_THROWS_EXCEPTION(DiagramFormatError, StateDiagramParser().parse(tooDeep + QStringLiteral("A --> B")));

    QString chain = QStringLiteral("stateDiagram\n");
    for (qsizetype i = 0; i < DiagramStatementLimit::maxStatements; ++i)
        chain += QStringLiteral("S%1 --> S%2\n").arg(i).arg(i + 1);
    // A source exactly at the cap still parses. Each transition counts as one statement and the
    // header as none.
    QCOMPARE(StateDiagramParser().parse(chain).transitions.size(), DiagramStatementLimit::maxStatements);
    try {
        // The extra line describes the existing S0 and adds no state or transition, which shows
        // that the cap counts statements.
        StateDiagramParser().parse(chain + QStringLiteral("S0 : one too many"));
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        // The number is written out here, so a change to maxStatements needs this text changed as
        // well.
        QCOMPARE(e.message(), QStringLiteral("Diagram has more than 2000 statements"));
    }
}

// The class with Q_OBJECT is declared in this .cpp, so the moc output has to be included after it;
// without that its meta-object code would not be linked.
SOLVANE_TEST_MAIN(TestStateParser)
#include "tst_state_parser.moc"
