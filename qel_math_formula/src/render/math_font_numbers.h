#pragma once

// The typesetter's numbers, in em of the size being set unless marked: the font's own dimensions,
// the sizes of scripts and limits, the room around signs and the shapes drawn as strokes.
struct MathFontNumbers {
    // The font's dimensions.
    double xHeight = 0.431;
    double ruleThickness = 0.04;

    // Sizes of the smaller parts, as factors of their surroundings' size.
    double minimumScale = 0.4; // of the formula's size: nesting shrinks no further
    double scriptScale = 0.7;
    double scriptScriptScale = 0.5; // of the formula's size: \scriptscriptstyle
    double fractionScale = 0.8;
    double textFractionScale = 0.7; // \tfrac: the script size of fractions in running text
    double stackScale = 0.85;       // binomials and \substack lines
    double rootIndexScale = 0.5;
    double sideLimitScale = 0.92; // an integral's limits at its side
    double limitScale = 0.76;
    double arrowLabelScale = 0.65;
    // Below this share of the formula's size, operators and relations get only a quarter of their room.
    double closeSettingBelow = 0.79;
    double closeSetting = 0.25;

    // Room on each side of operators and relations.
    double relationPadding = 0.39;
    double plusMinusPadding = 0.28;
    double operatorPadding = 0.22;
    double binarySymbolPadding = 0.2;
    double largeOperatorPadding = 0.055;
    double commaAfter = 0.16667;
    double colonBefore = 0.111;
    double colonAfter = 0.333;

    // The space commands.
    double quad = 1.0;
    double qquad = 2.0;
    double enSpace = 0.5;
    double interwordSpace = 0.333;
    double thinSpace = 0.167;
    double mediumSpace = 0.222;
    double thickSpace = 0.278;

    // Gaps in sequences.
    double functionGap = 0.22;       // after a function word, and taken back before a bracket after a bare name
    double scriptFractionGap = 0.12; // between a scripted symbol and a fraction after it
    double signFractionGap = 0.1;    // between a leading sign and a fraction

    // Large operators and their limits.
    double largeOperatorSize = 1.47;
    double productSize = 1.5;
    double largeOperatorLineHeight = 0.98;
    double realImaginarySize = 1.02; // \Re, \Im in the AMS face
    double ringRadius = 0.3;         // of the ring over a surface integral, at most
    double ringWidthShare = 0.42;    // of the glyph's ink width
    double ringHalfHeight = 0.17;
    double limitsPadding = 0.06;
    double upperLimitGap = 0.111;
    double upperLimitClearance = 0.2;
    double lowerLimitGap = 0.167;
    double lowerLimitClearance = 0.6;
    double limitMargin = 0.1;

    // Fractions and binomials.
    double fractionRule = 0.086;
    double fractionRuleMinPixels = 2.0;
    double fractionRuleMaxPixels = 3.2;
    double fractionSidePadding = 0.22;
    double fractionOuterPadding = 0.075;
    double fractionMargin = 0.02;
    double numeratorGap = 0.19;
    double denominatorGap = 0.17;
    double stackLineGap = 0.05; // between a binomial's lines, and an arrow and its labels

    // Roots.
    double radicalStroke = 0.08;
    double radicalStrokeMinPixels = 1.5;
    double radicalStrokeMaxPixels = 3.0;
    double radicalWidth = 0.8;
    double radicalTopRoom = 0.15;
    double radicalHookHeight = 0.65; // of the sign's height, where its stroke starts
    double radicalKnee = 0.35;       // of the sign's width, its lowest point
    double rootIndexShiftX = 0.15;
    double rootIndexRaise = 0.35;

    // Scripts.
    double supDrop = 0.386; // below a construction's top, in script em
    double subDrop = 0.05;  // below a construction's bottom, in script em
    double supShift = 0.363;
    double supClearance = 0.25; // of x-height, between a superscript's bottom and the baseline
    double subShiftWithSup = 0.247;
    double subShift = 0.15;
    double subTopMax = 0.8;    // of x-height, how high a subscript's top may reach
    double scriptGapRules = 4; // rule widths between a superscript and a subscript
    double supBottomMin = 0.8; // of x-height, how low a superscript's bottom may sink beside a subscript
    double scriptKern = 0.01;
    double braceLabelGap = 0.08;

    // Matrices.
    double cellPadding = 0.3;
    double alignedColumnGap = 0.6; // between the columns of gathered lines
    double alignedPairGap = 1.0;   // between the column pairs of aligned lines
    double gatherRowPadding = 0.35;
    double matrixRule = 0.06;

    // Delimiters.
    double bigDelimiterSizes[4] = {1.2, 1.8, 2.4, 3.0}; // \big, \Big, \bigg, \Bigg
    double delimiterMargin = 0.1;
    double delimitedContentPadding = 0.1;
    double delimiterMinWidth = 0.45;
    double delimiterWidening = 0.4;   // of the vertical stretch
    double delimiterFit = 0.99;       // of the asked height: a face's glyph that tall is taken as is
    double textDelimiterReach = 1.2;  // of the text's own bracket: content up to this tall keeps that bracket
    double typedDelimiterReach = 1.6; // the same for brackets typed without \left

    // Strokes.
    double negationHalfWidth = 0.14;
    double negationHalfHeight = 0.36;
    double negationStroke = 0.05;
    double decorationStroke = 0.06;
    double boxedPadding = 0.3;
    double boxedRuleMinPixels = 1.0;
    double overlineGapRules = 3;

    // Extensible arrows.
    double arrowStrokeMinPixels = 1.0;
    double arrowStrokeMaxPixels = 2.0;
    double arrowMinLength = 3.0;
    double arrowOverhang = 0.6;
    double arrowHeight = 0.4;
    double arrowHead = 0.35;      // of the arrow's height
    double cancelArrowHead = 0.2; // \cancelto's head, along its stroke
};

inline constexpr MathFontNumbers kFont{};
