#pragma once

#include "service_config.h"

#include <QStringList>

// Reads the command line, and the JSON config file it may name, into config. Options on the
// command line add to (accounts, tokens, fault rules) or override (everything else) the file.
// Handles --help and --version itself (printing and exiting). On a mistake answers false with
// a message that never repeats a password.
bool readServiceConfig(const QStringList& arguments, ServiceConfig& config, QString& error);
