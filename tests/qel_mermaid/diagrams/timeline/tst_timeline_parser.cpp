/*
 * Pins down the timeline text format through what the parser returns for it: title, events with
 * their period and section, side, style, and the error for a source without events. The larger
 * tests are tables. A row's source is parsed and the parts of the model under test are flattened
 * into short strings, so that many fields are compared in one step and a failure prints them
 * readably. Rows do not affect each other, since a new parser is made for each. The last test
 * calls some of the parser's helpers directly.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/timeline/timeline_parser.h"
#include "diagrams/timeline/timeline_seams_p.h"

class TestTimelineParser : public QObject {
    Q_OBJECT
private slots:
    void events_data();
    void events();
    void sideAndStyle_data();
    void sideAndStyle();
    void noEventsFails_data();
    void noEventsFails();
    void textForms();
};

namespace {

// "2002|first/second|Section" per event, "-" for no section; line feeds in a text show as "/".
QString dump(const TimelineModel &model)
{
    QStringList out;
    for (const TimelineEvent &e : model.events) {
        QString text = e.text;
        text.replace(QLatin1Char('\n'), QLatin1Char('/'));
        // Only the text had its line feeds replaced. One inside a period stays as it is and has to
        // be written as a real line feed in the expected string.
        out << e.period + QLatin1Char('|') + text + QLatin1Char('|') + e.section.value_or(QStringLiteral("-"));
    }
    return out.join(QStringLiteral(" ; "));
}

// Gives for example "18 1.5 filled": spacing, axis width, marker. The marker's text form is
// "TimelineMarkerStyle.filled", and section() from field 1 keeps what follows the dot.
QString styleText(const TimelineStyle &s)
{
    return QStringLiteral("%1 %2 %3")
        .arg(s.cardSpacing)
        .arg(s.axisWidth)
        .arg(timelineMarkerStyleText(s.markerStyle).section(QLatin1Char('.'), 1));
}

} // namespace

void TestTimelineParser::events_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("events");
    QTest::newRow("title and events") << "timeline\ntitle History of social media\n2002 : LinkedIn\n"
                                         "2004 : Facebook : Google"
                                      << "History of social media"
                                      << "2002|LinkedIn|- ; 2004|Facebook|- ; 2004|Google|-";
    // A period line gives one event per text between colons; a colon inside a word stays.
    QTest::newRow("several events on one line")
        << "timeline\n2020 : a : b : c\n2021 : Release: v2 : 10:30 call : https://example.com\n2022 : x : y :"
        << ""
        << "2020|a|- ; 2020|b|- ; 2020|c|- ; 2021|Release|- ; 2021|v2|- ; 2021|10:30 call|- ; "
           "2021|https://example.com|- ; 2022|x|- ; 2022|y|-";
    // The title is not tied to the top: it may follow events, and the last one replaces those
    // before it.
    QTest::newRow("a later title wins") << "timeline\ntitle One\n2002 : x\ntitle Two"
                                        << "Two"
                                        << "2002|x|-";
    // The early title is dropped together with the early event, which is why no title is expected.
    // Blanks around the header word do no harm.
    QTest::newRow("lines before the header are skipped") << "title Early\n2001 : early\n  timeline  \n2002 : x"
                                                         << ""
                                                         << "2002|x|-";
    QTest::newRow("header in any case") << "TimeLine\n2002 : x"
                                        << ""
                                        << "2002|x|-";
    // A comment runs to the end of its line and may follow the header or an event. The blank left
    // in front of it does not reach the event's text.
    QTest::newRow("comments") << "%% before\ntimeline %% the header\n2002 : x %% a note\n%% whole line"
                              << ""
                              << "2002|x|-";
    // A line beginning with a colon adds events to the period above; an indented one goes on with the last event.
    QTest::newRow("continuations") << "timeline\n2002 : first\n    indented more\n\n: colon more\n  :  both : and\n"
                                      "   still both\n2003 : next"
                                   << ""
                                   << "2002|first/indented more|- ; 2002|colon more|- ; 2002|both|- ; "
                                      "2002|and/still both|- ; 2003|next|-";
    // Indented as models indent them: periods level with each other, events deeper.
    QTest::newRow("periods level with each other") << "timeline\n    title T\n    2020 : a\n    2021 : b\n    2022\n"
                                                      "    2023 : d\n        more of d"
                                                   << "T"
                                                   << "2020|a|- ; 2021|b|- ; 2023|d/more of d|-";
    // A period without a colon is remembered for the colon lines under it. If none follow, as with
    // 2022 in the row above, it leaves no event.
    QTest::newRow("a period alone, its events below") << "timeline\n    2021\n        : a\n        : b : c\n    2022 : d"
                                                      << ""
                                                      << "2021|a|- ; 2021|b|- ; 2021|c|- ; 2022|d|-";
    QTest::newRow("a colon alone adds nothing") << "timeline\n2002 : first\n:\n   :   "
                                                << ""
                                                << "2002|first|-";
    // The first colon of a line ends the period even with no blank after it, so "10" becomes a
    // period. Later colons split only before a blank or at the end of the line, which keeps "10:30
    // call" whole further up. Because it has a colon, this line is not added to "first" in spite
    // of its indent.
    QTest::newRow("time of day starts a new event") << "timeline\n2002 : first\n  10:30 meeting"
                                                    << ""
                                                    << "2002|first|- ; 10|30 meeting|-";
    // The line with one blank is not only left out, it also closes the event. The deeper line
    // after it then has nothing to join.
    QTest::newRow("one blank of indent is not enough") << "timeline\n2002 : first\n more\n  even more"
                                                       << ""
                                                       << "2002|first|-";
    QTest::newRow("a plain line ends the event") << "timeline\n2002 : first\nplain words\n  more"
                                                 << ""
                                                 << "2002|first|-";
    // Directives have to be recognised before an indented line is taken as more text. Otherwise
    // "section S" would end up in "first" and 2003 would have no section.
    QTest::newRow("an indented directive ends the event") << "timeline\n2002 : first\n  section S\n  2003 : next"
                                                          << ""
                                                          << "2002|first|- ; 2003|next|S";
    QTest::newRow("sections") << "timeline\n2001 : a\nsection 2002 H1\n2002 : b\nsection B\n2003 : c"
                              << ""
                              << "2001|a|- ; 2002|b|2002 H1 ; 2003|c|B";
    // Unlike the header and the side directive, these two words count in lower case only. Without
    // a colon the lines make no event either.
    QTest::newRow("title and section are case-sensitive") << "timeline\nTitle X\nSection Y\n2002 : x"
                                                          << ""
                                                          << "2002|x|-";
    // With a colon straight after it, the keyword is read as an ordinary period.
    QTest::newRow("keywords need their blank") << "timeline\ntitle: colon\nsection:x"
                                               << ""
                                               << "title|colon|- ; section|x|-";
    // Text before the first period belongs to nothing and is dropped, and a period with an empty
    // text gives no event.
    QTest::newRow("no period, no text") << "timeline\n: only text\n2002 :\n2003: ok"
                                        << ""
                                        << "2003|ok|-";
    QTest::newRow("Chinese") << "timeline\ntitle 公司发展历程\nsection 起步\n2015 年 : 公司成立\n  第一款产品上线"
                             << "公司发展历程"
                             << "2015 年|公司成立/第一款产品上线|起步";
    // A break counts in any of the three spellings, and the blanks around it are removed. It works
    // in periods as well as in texts.
    QTest::newRow("line breaks written as <br>")
        << "timeline\nIndustry<br>1.0 : Steam <br>power : Water<br/>wheels\n: Coal <BR />mining"
        << ""
        << "Industry\n1.0|Steam/power|- ; Industry\n1.0|Water/wheels|- ; Industry\n1.0|Coal/mining|-";
    // The carriage return must not stay in a text, nor keep the header line from being recognised.
    QTest::newRow("windows line ends") << "timeline\r\n2002 : a\r\n  more\r\n2003 : b\r\n"
                                       << ""
                                       << "2002|a/more|- ; 2003|b|-";
}

void TestTimelineParser::events()
{
    QFETCH(QString, source);
    QFETCH(QString, title);
    QFETCH(QString, events);
    const TimelineModel model = TimelineParser().parse(source);
    // A missing title is compared as an empty string, so an empty title column stands for no
    // title.
    QCOMPARE(model.title.value_or(QString()), title);
    QCOMPARE(dump(model), events);
}

void TestTimelineParser::sideAndStyle_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("style");
    const int alternating = int(TimelineSideMode::alternating), left = int(TimelineSideMode::left),
              right = int(TimelineSideMode::right);
    QTest::newRow("defaults") << "" << alternating << "18 1.5 filled";
    QTest::newRow("side right") << "side right" << right << "18 1.5 filled";
    QTest::newRow("side in capitals") << "SIDE Left" << left << "18 1.5 filled";
    // An unknown word leaves the side set earlier alone; it does not go back to the default.
    QTest::newRow("unknown side") << "side right\nside up" << right << "18 1.5 filled";
    QTest::newRow("back to alternating") << "side left\nside alternating" << alternating << "18 1.5 filled";
    QTest::newRow("three keys, any case, mixed separators")
        << "style cardSpacing=0; AXISWIDTH=3, marker=Outlined" << alternating << "0 3 outlined";
    // Zero for the axis and a negative spacing are refused outright, not raised to the lowest
    // value allowed. A small positive width such as 0.01, further down, is raised instead.
    QTest::newRow("out of range keeps the earlier values")
        << "style cardspacing=5\nstyle axiswidth=0 cardspacing=-5" << alternating << "5 1.5 filled";
    // None of these tokens is a whole key=value pair: a part is missing, stands apart without the
    // sign, or follows a doubled one. The defaults remain.
    QTest::newRow("tokens without a key or value")
        << "style =5 cardspacing= marker outlined axiswidth==2" << alternating << "18 1.5 filled";
    // Each style line changes only the keys it names, and the unknown marker "dotted" does not
    // undo "outlined".
    QTest::newRow("lines add up") << "style cardspacing=4\nstyle marker=outlined\nstyle marker=dotted" << alternating
                                  << "4 1.5 outlined";
    // Held to sane ranges; not numbers at all are refused.
    QTest::newRow("clamped high") << "style cardspacing=1e6 axiswidth=100" << alternating << "200 20 filled";
    QTest::newRow("clamped low") << "style axiswidth=0.01" << alternating << "18 0.5 filled";
    // Infinity is refused and not cut down to 200. The same goes for 1e400, which lies beyond the
    // range of a double.
    QTest::newRow("infinite and not a number")
        << "style cardspacing=inf axiswidth=nan cardspacing=1e400" << alternating << "18 1.5 filled";
    // "2px" is refused as a whole and not read as 2.
    QTest::newRow("unreadable numbers") << "style cardspacing=ten axiswidth=2px" << alternating << "18 1.5 filled";
    QTest::newRow("unknown keys") << "style color=red spacing=3" << alternating << "18 1.5 filled";
}

void TestTimelineParser::sideAndStyle()
{
    QFETCH(QString, lines);
    QFETCH(int, side);
    QFETCH(QString, style);
    // The directives stand after the event, so they need not come first. The count of 1 below
    // shows that none of them became an event itself.
    const TimelineModel model = TimelineParser().parse(QStringLiteral("timeline\n2002 : x\n") + lines);
    QCOMPARE(int(model.sideMode), side);
    QCOMPARE(styleText(model.style), style);
    QCOMPARE(model.events.size(), 1);
}

void TestTimelineParser::noEventsFails_data()
{
    QTest::addColumn<QString>("source");
    // "title only" is a title with the text "only", so no event is left.
    QTest::newRow("title only") << "timeline\ntitle only";
    // Both lines would be good events, but nothing counts until the header has been seen.
    QTest::newRow("no header") << "2002 : x\n2003 : y";
    QTest::newRow("nothing") << "";
}

void TestTimelineParser::noEventsFails()
{
    QFETCH(QString, source);
    try {
        TimelineParser().parse(source);
        // QFAIL records the failure and leaves the slot, so a parse that does not throw cannot
        // pass unnoticed.
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        // The whole source is appended unchanged after a line feed. For the empty source the
        // message ends with that line feed.
        QCOMPARE(e.message(), QStringLiteral("No timeline events found in input:\n") + source);
    }
}

void TestTimelineParser::textForms()
{
    QCOMPARE(timelineSideModeText(TimelineSideMode::right), QStringLiteral("TimelineSideMode.right"));
    QCOMPARE(timelineMarkerStyleText(TimelineMarkerStyle::outlined), QStringLiteral("TimelineMarkerStyle.outlined"));
    QVERIFY(TimelineParserSeam::looksLikeTimelineDirective(QStringLiteral("side left")));
    QVERIFY(TimelineParserSeam::looksLikeTimelineDirective(QStringLiteral("TIMELINE")));
    QVERIFY(!TimelineParserSeam::looksLikeTimelineDirective(QStringLiteral("just words")));
    QCOMPARE(TimelineParserSeam::parseSideMode(QStringLiteral("RIGHT")), TimelineSideMode::right);
    // An unknown word gives alternating here, while the row "unknown side" expects the earlier
    // side to stay. The parser must therefore not store this result for an unknown word.
    QCOMPARE(TimelineParserSeam::parseSideMode(QStringLiteral("middle")), TimelineSideMode::alternating);
}

SOLVANE_TEST_MAIN(TestTimelineParser)
#include "tst_timeline_parser.moc"
