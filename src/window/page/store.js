// The page's state, in one place: what the server last said, and what the
// player has open. The views read it and change it; nothing is kept in the
// elements themselves.
export const PAGE_SIZE = { addons: 25, plan: 100, history: 50, details: 200, verify: 200 };
export const STATE_POLL_MS = 2000;

export const page = {
  state: null, // GET /api/state's last answer
  addons: [], // GET /api/addons's last listing
  addonOffset: 0,
  newAddon: null, // the file of the add-on just copied in, marked on its card
  historyOffset: 0,
  plan: null, // the plan open, with the player's choices
  job: null, // the id of the job this page follows
  jobView: null, // { id, state } of the job the Working view shows
  waitingForFolder: null, // { cancelled } while a change waits for another program
  conflictsShown: false,
  verifyShown: false,
  verifyRead: null, // the server's number of the last verify read
  statePoll: null,
  // Set by app.js: reloads every view after a change.
  reloadAll: async () => {},
};
