#pragma once

class QCommandLineParser;

// kelu-report --digest: a closed day's digest to a file or standard output,
// or by mail (--mail-to) with a record that keeps it from going twice.
void addDigestOptions(QCommandLineParser &parser);
// The exit status of a digest run, or -1 when the options ask for none.
int runDigest(const QCommandLineParser &parser);
