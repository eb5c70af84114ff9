// How the views reach each other without importing one another. A view announces an event by
// running the functions that other views push on its list here; and it provides, once, the
// entries that other views call by name (selecting a workflow, opening a dialog, drawing a
// part of its region), which are forwarded to it.

const entries = Object.create(null);
const known = new Set();

function forward(name) {
  known.add(name);
  return (...args) => entries[name](...args);
}

// `owned`: a view's entries by name. Each entry is one of those below, provided by one view.
export function provide(owned) {
  for (const [name, entry] of Object.entries(owned)) {
    if (!known.has(name)) throw new Error(`The router forwards no entry ${name}.`);
    if (name in entries) throw new Error(`The router's entry ${name} is provided twice.`);
    entries[name] = entry;
  }
}

// The entries no view has provided: none, once every view's module has run.
export function unprovidedEntries() {
  return Array.from(known).filter((name) => !(name in entries));
}

// Events. Sign-out: views of later parts of the page empty their own regions. A role change
// re-runs an open publication check.
export const signOutHooks = [];
export const roleChangeHooks = [];

// The administrators' summary counts the workflows of a new list.
export const workflowListHooks = [];

// Views that keep state of the shown workflow forget it when another one is selected.
export const newSelectionHooks = [];

// Review, publication and intelligence views rebuild their state from a new detail here; each
// view loads what it shows when it is selected or its workflow is (`viewLoaders`), and redraws
// with the workflow's heading (`renderHooks`).
export const detailHooks = [];
export const viewLoaders = [];
export const renderHooks = [];

// "New case" and "Create workflow" open the configuration editor; "Team room" opens the chat;
// "Ask in chat" of an agent card addresses the agent in the composer.
export const newWorkflowHooks = [];
export const teamRoomHooks = [];
export const askAgentHooks = [];

// Entries, by the view that provides them.

// workflow-view
export const selectWorkflow = forward("selectWorkflow");
export const setView = forward("setView");
export const loadWorkflows = forward("loadWorkflows");
export const acceptDetail = forward("acceptDetail");
export const markRemoteRevision = forward("markRemoteRevision");

// review-view
export const focusIndicator = forward("focusIndicator");
export const focusReview = forward("focusReview");
export const resetReview = forward("resetReview");
export const renderInspector = forward("renderInspector");
export const renderReviewStatus = forward("renderReviewStatus");

// intel-view
export const enrichmentBlock = forward("enrichmentBlock");
export const enrichmentIds = forward("enrichmentIds");
export const renderIntelSection = forward("renderIntelSection");
export const runEnrichmentForIds = forward("runEnrichmentForIds");

// configuration-view
export const showIssues = forward("showIssues");

// publication-view
export const renderPublicationStatus = forward("renderPublicationStatus");
export const requestCard = forward("requestCard");

// admin-view
export const renderAdminSummary = forward("renderAdminSummary");

// members-view
export const openMembers = forward("openMembers");

// agents-view
export const openAgents = forward("openAgents");

// chat-messages
export const renderChat = forward("renderChat");
export const onChatScroll = forward("onChatScroll");
export const rememberScroll = forward("rememberScroll");

// chat-composer
export const attachIndicatorToChat = forward("attachIndicatorToChat");
export const renderComposer = forward("renderComposer");
export const storeComposer = forward("storeComposer");

// chat-mentions
export const closeMentionPicker = forward("closeMentionPicker");

// agent-jobs-view
export const agentJobCard = forward("agentJobCard");
export const mergeAgentJobs = forward("mergeAgentJobs");
export const renderOutsideJobs = forward("renderOutsideJobs");

// activity-view
export const renderActivity = forward("renderActivity");

// collaboration-view
export const openCollaboration = forward("openCollaboration");
