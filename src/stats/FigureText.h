#pragma once

// A figure as the service's lines and the export's tables write it: "%f" in the C locale
// (fixed notation, six decimals, ties to even), whatever locale the program runs in. Made on
// the stack, so that a sink appends it wherever it builds its bytes.
class FigureText
{
public:
    explicit FigureText(double value);

    const char* data() const { return text; }
    int size() const { return length; }

private:
    char text[320]; // the largest double has 309 integer digits
    int length;
};
