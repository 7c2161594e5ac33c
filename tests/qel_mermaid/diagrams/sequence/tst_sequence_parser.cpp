/*
 * Feeds Mermaid sequence diagram sources to SequenceParser and checks the SequenceModel that comes
 * back. Most checks go through text: dump() and dumpOne() turn the event tree into one line,
 * participants() does the same for the participant list, and the test rows hold the expected
 * lines. The data-driven tests take a source from their _data slot, parse it and compare the text,
 * or expect a DiagramFormatError when both expected columns are empty. The remaining tests build
 * their source in place and look at the title, boxes, text forms, nesting depth and a very long
 * input. No parser is shared between them, as parse() makes a new one for each call.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/sequence/sequence_parser.h"
#include "diagrams/sequence/sequence_seams_p.h"

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// "_data", which fills its table. Renaming statements() or arrows() therefore means renaming its
// data slot as well.
class TestSequenceParser : public QObject {
    Q_OBJECT
private slots:
    void statements_data();
    void statements();
    void arrows_data();
    void arrows();
    void participantsAndTitle();
    void boxes();
    void textForms();
    void nestingUpToTheLimit();
    void nestingBeyondTheLimitFails();
    void tenThousandBlocks();
};

namespace {

// Keeps what follows the first dot, so "MessageType.dottedCross" becomes "dottedCross" and the
// expected strings stay short.
QString shortType(MessageType type) { return messageTypeText(type).section(QLatin1Char('.'), 1); }

// Declared ahead because dump() and dumpOne() call each other: a block prints its own events
// through dump().
QString dump(const std::vector<SequenceEvent> &events);

// Tries the event as a message, a note and an activation in turn, and takes whatever is left for a
// block. A new kind of event needs its own branch before the block one, which dereferences
// as<BlockEvent>() without a check.
QString dumpOne(const SequenceEvent &event)
{
    if (const auto *m = event.as<MessageEvent>()) {
        const Message &msg = m->message;
        // The number is optional, and an unnumbered message prints nothing here, so rows without
        // autonumber need no placeholder. Number 10 prints as ",#10".
        const QString number = msg.number ? QStringLiteral(",#%1").arg(*msg.number) : QString();
        // All values go into one arg() call, which fills the places in a single pass. Chained
        // calls would replace a "%1" that happens to stand in a message text.
        return QStringLiteral("M(%1,%2,%3,%4%5%6)")
            .arg(msg.from, msg.to, msg.text, shortType(msg.type), number,
                 msg.twoWay ? QStringLiteral(",both") : QString());
    }
    if (const auto *n = event.as<NoteEvent>()) {
        const Note &note = n->note;
        // The participants are joined with "|" because the comma already separates the fields: a
        // note over A and B gives "N(over,A|B,both)".
        return QStringLiteral("N(%1,%2,%3)")
            .arg(notePositionText(note.position).section(QLatin1Char('.'), 1), note.participants.join(QLatin1Char('|')),
                 note.text);
    }
    if (const auto *a = event.as<ActivationEvent>()) // "^" marks the shorthand on a message
        return (a->activation.activate ? QStringLiteral("+") : QStringLiteral("-")) + a->activation.participant +
               (a->activation.onMessage ? QStringLiteral("^") : QString());
    const Block &block = event.as<BlockEvent>()->block;
    // The brace opened here is closed in the return statement, after the further sections, so
    // these print inside the block they belong to. An empty label still prints its brackets, as in
    // "loop[]{}".
    QString out = blockKeyword(block.type) + QLatin1Char('[') + block.label + QStringLiteral("]{") + dump(block.events);
    // Each section prints the keyword stored with it, which lets the rows tell "else", "and" and
    // "option" apart: "par[a]{...|and[b]{...}}".
    for (const ElseBlock &e : block.elseBlocks)
        out += QLatin1Char('|') + e.keyword + QLatin1Char('[') + e.label + QStringLiteral("]{") + dump(e.events) +
               QLatin1Char('}');
    return out + QLatin1Char('}');
}

// "M(A,B,hi,solidArrow,#1) +B^ loop[x]{...|else[y]{...}}"
QString dump(const std::vector<SequenceEvent> &events)
{
    // No events give an empty string, so an empty block shows as "{}".
    QStringList parts;
    for (const SequenceEvent &e : events)
        parts << dumpOne(e);
    return parts.join(QLatin1Char(' '));
}

// "A=Alice*,B=B" (a star marks an actor)
QString participants(const SequenceModel &model)
{
    // Keeps the order of the model, so comparing this text also checks the order in which
    // participants were first declared or mentioned.
    QStringList parts;
    for (const Participant &p : model.participants)
        parts << p.id + QLatin1Char('=') + p.label + (p.isActor ? QStringLiteral("*") : QString());
    return parts.join(QLatin1Char(','));
}

// A new parser for each source keeps numbering, open blocks and participants of one row from
// reaching the next.
SequenceModel parse(const QString &source) { return SequenceParser().parse(source); }

} // namespace

// Each row holds a source, the text expected from participants() and the text expected from
// dump(). Leaving both expectations empty does not mean an empty model: statements() then requires
// the parse to throw.
void TestSequenceParser::statements_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("participants");
    QTest::addColumn<QString>("events");

    QTest::newRow("alias declared first") << "sequenceDiagram\nparticipant A as Alice\nA->>B: hello"
                                          << "A=Alice,B=B"
                                          << "M(A,B,hello,solidArrow)";
    // The first mention settles a participant. The message has already created A with its id as
    // label, so the later alias changes nothing.
    QTest::newRow("late declaration is dropped") << "sequenceDiagram\nA->>B: hello\nparticipant A as Alice"
                                                 << "A=A,B=B"
                                                 << "M(A,B,hello,solidArrow)";
    QTest::newRow("second declaration is dropped") << "participant A as One\nparticipant A as Two\nA->>A: x"
                                                   << "A=One"
                                                   << "M(A,A,x,solidArrow)";
    // One outer pair of quotes is removed, not every quote: the three quotes given for U leave a
    // single one as the label.
    QTest::newRow("alias in double quotes") << "participant A as \"Service A\"\nactor U as \"\"\"\nA->>U: x"
                                            << "A=Service A,U=\"*"
                                            << "M(A,U,x,solidArrow)";
    // Two heads count only in the matching forms "<<->>" and "<<-->>". The other two lines must
    // vanish whole; reading "A<->>B" as a plain arrow would add a participant named "A<".
    QTest::newRow("a head at both ends") << "A<<->>B: both\nA <<-->> B: both\nA<<-xB: no\nA<->>B: no"
                                         << "A=A,B=B"
                                         << "M(A,B,both,solidArrow,both) M(A,B,both,dottedArrow,both)";
    // Statements as models end them, and the lines that are read and not drawn.
    QTest::newRow("semicolons end statements") << "participant App;\nloop every 5s;\nApp->>DB: query;\nend;\n"
                                                  "App->>DB: a; b"
                                               << "App=App,DB=DB"
                                               << "loop[every 5s]{M(App,DB,query,solidArrow)} M(App,DB,a; b,solidArrow)";
    // Destroying W yields no event and does not remove it, so the later message still reaches the
    // same participant with its label.
    QTest::newRow("create declares, destroy is read")
        << "participant A\ncreate participant W as Worker #1\nA->>W: spawn\ncreate actor U\ndestroy W\nA-xW: kill"
        << "A=A,W=Worker #1,U=U*"
        << "M(A,W,spawn,solidArrow) M(A,W,kill,solidCross)";
    // The skipped lines contain "-x" and "->" on purpose. They have to be recognised before the
    // search for arrows, or they would turn into messages and extra participants.
    QTest::newRow("box, link and accessibility lines draw nothing")
        << "box rgb(1,2,3) Front-x end\nparticipant A\nend\nlink A: Docs @ https://my-x.example/a->b\n"
           "links A: {\"Repo\": \"https://a-x.example\"}\naccTitle: A->B\naccDescr: B-xA\nA->>B: x"
        << "A=A,B=B"
        << "M(A,B,x,solidArrow)";
    // The first colon after the receiver ends the name, and the rest is text, colons included.
    QTest::newRow("text keeps later colons") << "A->>B: at: 10:30"
                                             << "A=A,B=B"
                                             << "M(A,B,at: 10:30,solidArrow)";
    // The activation shorthand: "+" activates the receiver, "-" deactivates the sender.
    QTest::newRow("activation shorthand") << "A->>+B: hi\nB-->>-A: ok"
                                          << "A=A,B=B"
                                          << "M(A,B,hi,solidArrow) +B^ M(B,A,ok,dottedArrow) -B^";
    // Every sign makes its own activation event, so two "+" on John need two "-" to balance.
    // Blanks on either side of the sign do not become part of the name.
    QTest::newRow("shorthand with blanks and stacked") << "Alice ->> + John: one\nAlice->>+John: two\n"
                                                          "John-->>- Alice: three\nJohn-->>-Alice: four"
                                                       << "Alice=Alice,John=John"
                                                       << "M(Alice,John,one,solidArrow) +John^ "
                                                          "M(Alice,John,two,solidArrow) +John^ "
                                                          "M(John,Alice,three,dottedArrow) -John^ "
                                                          "M(John,Alice,four,dottedArrow) -John^";
    // The sign is not taken as a name. Without a receiver the line yields neither an event nor a
    // participant, so the sender is not kept either and the parse fails.
    QTest::newRow("a sign alone names nobody") << "A->>+: hi\nA->>-"
                                               << ""
                                               << "";
    QTest::newRow("no colon, no text") << "A-->>B"
                                       << "A=A,B=B"
                                       << "M(A,B,,dottedArrow)";
    QTest::newRow("blanks around the parts") << "  Alice  ->>  Bob  :  hi there  "
                                             << "Alice=Alice,Bob=Bob"
                                             << "M(Alice,Bob,hi there,solidArrow)";
    QTest::newRow("no sender") << "->>B: hi"
                               << ""
                               << "";
    QTest::newRow("no receiver") << "A->>: hi"
                                 << ""
                                 << "";
    QTest::newRow("Chinese names") << "张三->>李四: 你好\n李四-->>张三: 收到"
                                   << "张三=张三,李四=李四"
                                   << "M(张三,李四,你好,solidArrow) M(李四,张三,收到,dottedArrow)";
    QTest::newRow("note over two, any case") << "NOTE Over A, B: both\nnote RIGHT OF A: r\nNote left of B: l"
                                             << "A=A,B=B"
                                             << "N(over,A|B,both) N(rightOf,A,r) N(leftOf,B,l)";
    // The note is dropped along with its participant A, which leaves nothing readable.
    QTest::newRow("note without text is no note") << "Note over A:"
                                                  << ""
                                                  << "";
    // The empty name between the two commas is dropped instead of becoming a participant.
    QTest::newRow("note names without blanks") << "Note over A,,B: x"
                                               << "A=A,B=B"
                                               << "N(over,A|B,x)";
    QTest::newRow("note needs one blank in 'right of'") << "Note right  of A: x"
                                                        << ""
                                                        << "";
    // Activations written as statements print without the "^" that marks the shorthand.
    QTest::newRow("activations") << "activate A\nA->>B: x\nDEACTIVATE A"
                                 << "A=A,B=B"
                                 << "+A M(A,B,x,solidArrow) -A";
    QTest::newRow("loop with label") << "loop Every minute\nA->>B: ping\nend"
                                     << "A=A,B=B"
                                     << "loop[Every minute]{M(A,B,ping,solidArrow)}";
    QTest::newRow("alt with a labelled and a bare else")
        << "alt ok\nA->>B: a\nelse failed\nA->>B: b\nelse\nA->>B: c\nend"
        << "A=A,B=B"
        << "alt[ok]{M(A,B,a,solidArrow)|else[failed]{M(A,B,b,solidArrow)}|else[]{M(A,B,c,solidArrow)}}";
    // The "else z" comes while opt is the innermost open block and goes there. After the first
    // "end" alt is innermost again, so "else w" becomes its section.
    QTest::newRow("inner else belongs to the inner block")
        << "alt x\nopt y\nA->>B: 1\nelse z\nA->>B: 2\nend\nelse w\nA->>B: 3\nend"
        << "A=A,B=B"
        << "alt[x]{opt[y]{M(A,B,1,solidArrow)|else[z]{M(A,B,2,solidArrow)}}|else[w]{M(A,B,3,solidArrow)}}";
    QTest::newRow("keywords in any case") << "LOOP x\nA->>B: 1\nEND\nPar\nA->>B: 2\nEnd"
                                          << "A=A,B=B"
                                          << "loop[x]{M(A,B,1,solidArrow)} par[]{M(A,B,2,solidArrow)}";
    // Blocks alone are enough for a valid diagram: there are no participants here, yet the parse
    // must succeed. The colour of rect is kept as its label.
    QTest::newRow("seven block words")
        << "loop\nend\nalt\nend\nopt\nend\npar\nend\ncritical\nend\nbreak\nend\nrect rgb(0, 0, 255)\nend"
        << ""
        << "loop[]{} alt[]{} opt[]{} par[]{} critical[]{} break[]{} rect[rgb(0, 0, 255)]{}";
    // A keyword opens a block only as a whole word.
    QTest::newRow("parser is a sender, not a par block") << "parser->>B: go\nB->>parser: done"
                                                         << "parser=parser,B=B"
                                                         << "M(parser,B,go,solidArrow) M(B,parser,done,solidArrow)";
    // Digits and underscores continue a word just as letters do, so "alt2" and "opt_in" do not
    // start with a block keyword.
    QTest::newRow("looper and alt2 are senders") << "looper->>B: 1\nalt2->>B: 2\nopt_in->>B: 3"
                                                 << "looper=looper,B=B,alt2=alt2,opt_in=opt_in"
                                                 << "M(looper,B,1,solidArrow) M(alt2,B,2,solidArrow) "
                                                    "M(opt_in,B,3,solidArrow)";
    QTest::newRow("a sender named parser inside a par block") << "par\nparser->>B: go\nend\nB->>A: after"
                                                              << "parser=parser,B=B,A=A"
                                                              << "par[]{M(parser,B,go,solidArrow)} "
                                                                 "M(B,A,after,solidArrow)";
    // Unlike "looper", this opens a block: just ASCII word characters extend a keyword, and the
    // Chinese text becomes the label without a blank before it.
    QTest::newRow("a non-ASCII letter ends the keyword") << "loop每天\nA->>B: x\nend"
                                                         << "A=A,B=B"
                                                         << "loop[每天]{M(A,B,x,solidArrow)}";
    QTest::newRow("elsewhere is a sender, not an else") << "alt x\nelsewhere->>B: hi\nend"
                                                        << "elsewhere=elsewhere,B=B"
                                                        << "alt[x]{M(elsewhere,B,hi,solidArrow)}";
    QTest::newRow("endpoint is a sender, not an end") << "loop x\nendpoint->>B: hi\nend"
                                                      << "endpoint=endpoint,B=B"
                                                      << "loop[x]{M(endpoint,B,hi,solidArrow)}";
    // Reaching the end of the source closes the block, and the messages stay inside it.
    QTest::newRow("unclosed block takes the rest") << "loop forever\nA->>B: x\nB->>A: y"
                                                   << "A=A,B=B"
                                                   << "loop[forever]{M(A,B,x,solidArrow) M(B,A,y,solidArrow)}";
    QTest::newRow("an end closes the innermost block") << "alt a\nloop b\nA->>B: x\nend\nB->>A: y"
                                                       << "A=A,B=B"
                                                       << "alt[a]{loop[b]{M(A,B,x,solidArrow)} M(B,A,y,solidArrow)}";
    // "and" separates the branches of par, "option" those of critical; elsewhere they are no separators.
    QTest::newRow("par branches joined by and")
        << "par Alice to Bob\nA->>B: x\nand Alice to John\nA->>C: y\nand\nB->>C: z\nend"
        << "A=A,B=B,C=C"
        << "par[Alice to Bob]{M(A,B,x,solidArrow)|and[Alice to John]{M(A,C,y,solidArrow)}|and[]{M(B,C,z,solidArrow)}}";
    QTest::newRow("critical with options") << "critical Connect\nA->>DB: open\noption Timeout\nA->>A: retry\n"
                                              "option Refused\nA->>L: log\nend"
                                           << "A=A,DB=DB,L=L"
                                           << "critical[Connect]{M(A,DB,open,solidArrow)|option[Timeout]{M(A,A,retry,"
                                              "solidArrow)}|option[Refused]{M(A,L,log,solidArrow)}}";
    // While the loop is open, "and y" is skipped and not handed out to the surrounding par. After
    // the loop has ended, "and z" starts a branch of par, which is kept even though it is empty.
    QTest::newRow("and inside an inner loop belongs to no par") << "par\nloop l\nA->>B: x\nand y\nend\nand z\nend"
                                                                << "A=A,B=B"
                                                                << "par[]{loop[l]{M(A,B,x,solidArrow)}|and[z]{}}";
    // In alt, "option b" is skipped and starts no section, so the message stays in the first one.
    // "and" followed by an arrow is an ordinary sender.
    QTest::newRow("option outside critical, and as a sender") << "alt a\noption b\nand->>B: x\nend"
                                                              << "and=and,B=B"
                                                              << "alt[a]{M(and,B,x,solidArrow)}";
    // Unlike "and" and "option", "else" is not tied to one kind of block and also divides a par.
    QTest::newRow("else in a par block") << "par\nA->>B: x\nelse y\nA->>B: z\nend"
                                         << "A=A,B=B"
                                         << "par[]{M(A,B,x,solidArrow)|else[y]{M(A,B,z,solidArrow)}}";
    // Numbers from autonumber, through blocks, from a start by a step, until off.
    QTest::newRow("autonumber") << "autonumber\nA->>B: a\nloop l\nB->>A: b\nend\nNote over A: n\nA->>A: c"
                                << "A=A,B=B"
                                << "M(A,B,a,solidArrow,#1) loop[l]{M(B,A,b,solidArrow,#2)} N(over,A,n) "
                                   "M(A,A,c,solidArrow,#3)";
    // The first message comes before numbering starts and gets none. Then 10 and 10 + 5 = 15
    // follow, "off" leaves d without a number, and the later "autonumber 3" starts afresh at 3.
    QTest::newRow("autonumber from 10 by 5, then off") << "A->>B: a\nautonumber 10 5\nA->>B: b\nA->>B: c\n"
                                                          "AUTONUMBER off\nA->>B: d\nautonumber 3\nA->>B: e"
                                                       << "A=A,B=B"
                                                       << "M(A,B,a,solidArrow) M(A,B,b,solidArrow,#10) "
                                                          "M(A,B,c,solidArrow,#15) M(A,B,d,solidArrow) "
                                                          "M(A,B,e,solidArrow,#3)";
    QTest::newRow("autonumber with other words is skipped") << "autonumber on\nA->>B: a"
                                                            << "A=A,B=B"
                                                            << "M(A,B,a,solidArrow)";
    // Line breaks in messages, notes and participant labels.
    QTest::newRow("line breaks") << "participant A as Web<br/>server\nA->>B: first<br>second <BR /> third\n"
                                    "Note over A,B: a<br/>b"
                                 << "A=Web\nserver,B=B"
                                 << "M(A,B,first\nsecond\nthird,solidArrow) N(over,A|B,a\nb)";
    QTest::newRow("Japanese and Chinese participants")
        << "participant 利用者\n利用者->>+サーバー: ログイン\n"
           "サーバー-->>-利用者: 完了\nactor 张三 as 张三（管理员）\n张三->>利用者: 你好"
        << "利用者=利用者,サーバー=サーバー,张三=张三（管理员）*"
        << "M(利用者,サーバー,ログイン,solidArrow) +サーバー^ "
           "M(サーバー,利用者,完了,dottedArrow) -サーバー^ "
           "M(张三,利用者,你好,solidArrow)";
    // With no block open, "end" and "else" are passed over, and the message stays at the top
    // level.
    QTest::newRow("stray end and else") << "end\nelse\nA->>B: x\nend"
                                        << "A=A,B=B"
                                        << "M(A,B,x,solidArrow)";
    // A line is a comment when "%%" comes first after any indentation. Inside a message the same
    // characters are plain text.
    QTest::newRow("comments are whole lines only") << "%% a comment\nA->>B: 50%% off\n  %% indented"
                                                   << "A=A,B=B"
                                                   << "M(A,B,50%% off,solidArrow)";
    // X and Y must not show up among the participants either: what precedes the header leaves no
    // trace.
    QTest::newRow("lines before the header are ignored") << "X->>Y: before\nsequenceDiagram\nA->>B: after"
                                                         << "A=A,B=B"
                                                         << "M(A,B,after,solidArrow)";
    QTest::newRow("header in any case, no header needed") << "SEQUENCEDIAGRAM\nA->>B: x"
                                                          << "A=A,B=B"
                                                          << "M(A,B,x,solidArrow)";
    // The extra word is not acted on, so the message carries no number.
    QTest::newRow("a header with more words is an ignored line") << "sequenceDiagram autonumber\nA->>B: x"
                                                                 << "A=A,B=B"
                                                                 << "M(A,B,x,solidArrow)";
    QTest::newRow("only the header") << "sequenceDiagram"
                                     << ""
                                     << "";
    // The box is never closed, yet its message is an ordinary top-level event, since a box groups
    // participants and not events.
    QTest::newRow("unknown lines are skipped") << "box Aqua Group\nA->>B: x\nlinks A: {}"
                                               << "A=A,B=B"
                                               << "M(A,B,x,solidArrow)";
    // A carriage return left on a line would end up in the text "x" or the label "y" and break the
    // comparison.
    QTest::newRow("windows line ends") << "sequenceDiagram\r\nA->>B: x\r\nloop y\r\nB->>A: z\r\nend\r\n"
                                       << "A=A,B=B"
                                       << "M(A,B,x,solidArrow) loop[y]{M(B,A,z,solidArrow)}";
}

void TestSequenceParser::statements()
{
    QFETCH(QString, source);
    QFETCH(QString, participants);
    QFETCH(QString, events);
    // Sources with neither participants nor events take this path, so a row with an empty
    // expectation cannot pass on an empty model.
    if (participants.isEmpty() && events.isEmpty()) {
        // Nothing readable is an error, not an empty frame.
        QVERIFY_THROWS_EXCEPTION(DiagramFormatError, parse(source));
        return;
    }
    const SequenceModel model = parse(source);
    // The "::" is needed because QFETCH has declared a local string named participants, which
    // hides the function.
    QCOMPARE(::participants(model), participants);
    QCOMPARE(dump(model.events), events);
}

// The lines have no colon, so the text field is empty and shows as two commas in a row. The rows
// without a sign of their own check which arrow is chosen when several could match.
void TestSequenceParser::arrows_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("event");
    QTest::newRow("->") << "A->B"
                        << "M(A,B,,solidLine)";
    QTest::newRow("-->") << "A-->B"
                         << "M(A,B,,dottedLine)";
    QTest::newRow("->>") << "A->>B"
                         << "M(A,B,,solidArrow)";
    QTest::newRow("-->>") << "A-->>B"
                          << "M(A,B,,dottedArrow)";
    QTest::newRow("-x") << "A-xB"
                        << "M(A,B,,solidCross)";
    QTest::newRow("--x") << "A--xB"
                         << "M(A,B,,dottedCross)";
    QTest::newRow("-)") << "A-)B"
                        << "M(A,B,,solidOpenArrow)";
    QTest::newRow("--)") << "A--)B"
                         << "M(A,B,,dottedOpenArrow)";
    // The leftmost arrow wins; a capital X is no arrow.
    QTest::newRow("leftmost") << "A--B->>C"
                              << "M(A--B,C,,solidArrow)";
    // "-X" at position 1 is passed over, so the first match is "->>" at position 4 and "A-XB" is
    // the sender.
    QTest::newRow("capital X") << "A-XB->>C"
                               << "M(A-XB,C,,solidArrow)";
    // "-x" at position 2 comes before "->>" at position 4. The sender is therefore cut to "my" and
    // everything behind the cross, arrow included, is the receiver.
    QTest::newRow("dash in a sender name") << "my-x->>B"
                                           << "M(my,->>B,,solidCross)";
    QTest::newRow("arrow in the text") << "A->>B: a->b"
                                       << "M(A,B,a->b,solidArrow)";
    // No arrow matches at the first dash, since three dashes stand there. At the second one "-->>"
    // does, and the dash left over belongs to the sender "A-".
    QTest::newRow("three dashes") << "A--->>B"
                                  << "M(A-,B,,dottedArrow)";
}

void TestSequenceParser::arrows()
{
    QFETCH(QString, line);
    QFETCH(QString, event);
    QCOMPARE(dump(parse(line).events), event);
}

void TestSequenceParser::participantsAndTitle()
{
    // The title lines check three rules: a later title replaces an earlier one, a title counts
    // even inside a loop, and a bare "title" at the end does not clear it. Outer blanks go, while
    // the double blank inside "Login  service" stays.
    const SequenceModel model = parse(QStringLiteral("sequenceDiagram\n"
                                                     "title First\n"
                                                     "actor U as 用户\n"
                                                     "participant S as Login  service \n"
                                                     "Participant Alice Smith\n"
                                                     "ACTOR Admin\n"
                                                     "loop x\ntitle   登录流程  \nend\n"
                                                     "titled->>U: t\n"
                                                     "title\n"));
    QCOMPARE(model.title, std::optional<QString>(QStringLiteral("登录流程")));
    // "Participant Alice Smith" has two words and no alias: no declaration. "titled" is a sender,
    // "title" alone no title.
    QCOMPARE(participants(model), QStringLiteral("U=用户*,S=Login  service,Admin=Admin*,titled=titled"));
    // Without a title line the optional stays empty, which differs from holding an empty string.
    QVERIFY(!parse(QStringLiteral("sequenceDiagram\nA->>B: x")).title);
}

void TestSequenceParser::boxes()
{
    // Z is declared before the first box and stays out of it, although it is declared again
    // inside. A leading colour is cut from the title: "Aqua Front end" leaves "Front end", "#eef"
    // leaves nothing, and "Two words" has no colour to cut. The last box is left open and still
    // keeps T.
    const SequenceModel model = parse(QStringLiteral(
        "sequenceDiagram\nparticipant Z\nbox Aqua Front end\nactor U as User\nparticipant Z\nparticipant W\nend\n"
        "box rgb(240, 240, 255) Back-end services\ncreate participant S\nend\nbox Transparent\nend\n"
        "box #eef\nparticipant Q\nend\nbox Two words\nparticipant T\nU->>S: x"));
    // A box keeps the participants declared inside it; a late declaration joins none.
    QList<ParticipantBox> expected{{QStringLiteral("Front end"), {QStringLiteral("U"), QStringLiteral("W")}},
                                   {QStringLiteral("Back-end services"), {QStringLiteral("S")}},
                                   {QString(), {QStringLiteral("Q")}},
                                   {QStringLiteral("Two words"), {QStringLiteral("T")}}};
    // Four of the five boxes are expected. The one with neither title nor participants is not in
    // the model, while the box around Q stays despite its empty title.
    QCOMPARE(model.boxes, expected);
    // The "end" lines of the boxes must be used up by them, so the message stands alone at the top
    // level.
    QCOMPARE(dump(model.events), QStringLiteral("M(U,S,x,solidArrow)"));
}

void TestSequenceParser::textForms()
{
    QCOMPARE(Participant({QStringLiteral("A"), QStringLiteral("Alice"), true}).toString(),
             QStringLiteral("Participant(A: \"Alice\", actor=true)"));
    QCOMPARE(
        Message({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("hi"), MessageType::dottedCross, std::nullopt})
            .toString(),
        QStringLiteral("Message(A -> B: \"hi\", MessageType.dottedCross)"));
    QCOMPARE(notePositionText(NotePosition::over), QStringLiteral("NotePosition.over"));
    QCOMPARE(blockTypeText(BlockType::optBlock), QStringLiteral("BlockType.optBlock"));
    // The keyword is the word of the diagram source, not the name of the enum constant, which
    // carries the suffix "Block".
    QCOMPARE(blockKeyword(BlockType::breakBlock), QStringLiteral("break"));
    QCOMPARE(SequenceParserSeam::parseBlockType(u"break"), BlockType::breakBlock);
    // A word that is no block keyword comes back as rect and not as a failure, so a rect result
    // alone does not prove that the word was "rect".
    QCOMPARE(SequenceParserSeam::parseBlockType(u"box"), BlockType::rect);
    QVERIFY(!SequenceParserSeam::matchArrowType(u"=>"));
}

// Builds one chain of loops with the message in the innermost. A depth of 2 gives "loop level 0",
// "loop level 1", the message and two "end" lines after the header.
static QString nested(int depth)
{
    QString s = QStringLiteral("sequenceDiagram\n");
    for (int i = 0; i < depth; ++i)
        s += QStringLiteral("loop level %1\n").arg(i);
    s += QStringLiteral("A->>B: deepest\n");
    for (int i = 0; i < depth; ++i)
        s += QStringLiteral("end\n");
    return s;
}

void TestSequenceParser::nestingUpToTheLimit()
{
    const SequenceModel model = parse(nested(DiagramPipelineBase::maxNestingDepth));
    const std::vector<SequenceEvent> *events = &model.events;
    int depth = 0;
    // Steps down while the only event at a level is a block, so depth counts the loops and events
    // ends at the list holding the message. The pointer refers into model, which has to outlive
    // the walk.
    while (events->size() == 1 && (*events)[0].as<BlockEvent>()) {
        events = &(*events)[0].as<BlockEvent>()->block.events;
        ++depth;
    }
    // The source is built from the constant but compared with a literal 50, so a change of the
    // limit shows up here.
    QCOMPARE(depth, 50);
    QCOMPARE(dump(*events), QStringLiteral("M(A,B,deepest,solidArrow)"));
}

void TestSequenceParser::nestingBeyondTheLimitFails()
{
    // The first source closes its 51 loops and the second closes none, so the error must not
    // depend on finding the matching "end". The last check repeats a full 50 levels three times:
    // depth has to fall back to zero between them, and the repeated headers neither add events nor
    // discard earlier ones.
    for (const QString &source : {nested(51), QStringLiteral("loop\n").repeated(51)}) {
        try {
            parse(source);
            QFAIL("no error");
        } catch (const DiagramFormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("Diagram is nested deeper than 50 levels"));
        }
    }
    // Fifty levels at a time, as often as one likes.
    QCOMPARE(parse(nested(50).repeated(3)).events.size(), size_t(3));
}

void TestSequenceParser::tenThousandBlocks()
{
    // Side by side, each with an else section: block ranges come from one pass over the lines.
    QString source = QStringLiteral("sequenceDiagram\n");
    // Makes 50,000 lines after the header. The blocks follow one another and never nest, so the
    // depth limit plays no part.
    for (int i = 0; i < 10000; ++i)
        source += QStringLiteral("alt a\nA->>B: x\nelse b\nB->>A: y\nend\n");
    const SequenceModel model = parse(source);
    QCOMPARE(model.events.size(), size_t(10000));
    // Checking the last block in full shows that sections and messages are still matched to the
    // right block after 9,999 others.
    QCOMPARE(dumpOne(model.events.back()), QStringLiteral("alt[a]{M(A,B,x,solidArrow)|else[b]{M(B,A,y,solidArrow)}}"));
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file
// and not in a header, so its meta-object code has to be compiled along with it.
SOLVANE_TEST_MAIN(TestSequenceParser)
#include "tst_sequence_parser.moc"
