// Files read as text by the tests (Vite's "?raw" imports).
declare module "*?raw" {
  const text: string;
  export default text;
}
