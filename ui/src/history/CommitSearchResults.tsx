export { CommitSearchResults, useCommitSearch } from "./CommitSearch";
