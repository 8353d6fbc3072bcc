export { CommitSearchBox } from "./CommitSearch";
