// Filled in with the dialogs it tests.
