// The browser client comes with a later release.
