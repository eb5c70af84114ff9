// The sign-in: the access token (kept in this tab's session storage, never anywhere else),
// the identity the server answered for it, and the two things at most one of which runs at a
// time: a write and an identity refresh.

export const account = { token: "", me: null, mutating: false, identityRefreshing: false };


const TOKEN_KEY = "tallyport.team.token";
export function currentUser() {
  return (account.me && account.me.user) || {};
}
export function signedIn() {
  return Boolean(account.token && account.me && account.me.user);
}
export function isAdmin() {
  return currentUser().role === "admin";
}
export function canReview() {
  return ["reviewer", "publisher", "admin"].includes(currentUser().role);
}
export function canPublish() {
  return ["publisher", "admin"].includes(currentUser().role);
}

export function readStoredToken() {
  try {
    return window.sessionStorage.getItem(TOKEN_KEY) || "";
  } catch (_) {
    return "";
  }
}

export function storeToken(token) {
  try {
    window.sessionStorage.setItem(TOKEN_KEY, token);
  } catch (_) {
    // The sign-in then lasts only as long as the page.
  }
}

export function forgetStoredToken() {
  try {
    window.sessionStorage.removeItem(TOKEN_KEY);
  } catch (_) {
    // Nothing to do: the token is gone from memory.
  }
}

// A token is one word of "tlpt_" and 96 hexadecimal digits. Text that holds one with more
// around it (the whole credential file, "Bearer " before it), or that starts as the file or
// the header does, was pasted with what surrounds the token; the server would refuse it
// without saying why.
export const PASTED_AROUND_TOKEN =
  'Paste only the access token (tlpt_…), without "Bearer " or the rest of the credential file.';
export function pastedAroundToken(text) {
  if (/^bearer\s/iu.test(text) || text.startsWith("{")) return true;
  return /tlpt_[0-9a-f]{96}/iu.test(text) && !/^tlpt_[0-9a-f]{96}$/iu.test(text);
}

export function accessRefusal(user) {
  if (!user) return "";
  if (user.kind && user.kind !== "human") {
    return "Agent credentials are for assigned jobs. Sign in with your own team member token to open the workbench.";
  }
  if (user.role === "feed_reader") {
    return "This token is restricted to published feeds for integrations. Use a viewer, reviewer, publisher, or administrator token to open the team workbench.";
  }
  return "";
}
