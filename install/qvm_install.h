#pragma once

// The four entry points the product's installer calls. They take nothing, return nothing and
// show nothing; the effects are the files, the started programs and the data sources.

#if defined(_WIN32)
#define QVM_INSTALL_EXPORT __declspec(dllexport)
#else
#define QVM_INSTALL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
QVM_INSTALL_EXPORT void qvm_StartMSSQLServer();
// Does nothing when the existing results database holds test runs or cannot be read.
QVM_INSTALL_EXPORT void qvm_CreateDatabase();
QVM_INSTALL_EXPORT void qvm_SqlConfigDataSource();
QVM_INSTALL_EXPORT void qvm_RemoveDatabase();
}
