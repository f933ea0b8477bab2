// The desktop web-view application shell.
